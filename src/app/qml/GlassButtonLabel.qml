import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A glass button's content: symbol and text, or a spinner of the same size while busy.
Item {
    id: label
    property string symbol
    property string text
    property font font
    property color color
    property bool busy: false

    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(row.implicitHeight, spinner.implicitHeight)

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 6
        visible: !label.busy
        SymbolIcon {
            visible: label.symbol !== ""
            name: label.symbol
            size: label.font.pixelSize + 3
            color: label.color
        }
        Label {
            text: label.text
            font: label.font
            color: label.color
        }
    }
    BusyIndicator {
        id: spinner
        anchors.centerIn: parent
        visible: label.busy
        running: label.busy
        implicitWidth: 22
        implicitHeight: 22
    }
}
