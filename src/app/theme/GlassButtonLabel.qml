import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// A glass button's content: symbol and text, or a spinner of the same size while busy.
// The text is one line: line breaks read as spaces, and a button narrower than its text
// shrinks it a little and then elides it rather than spilling over its neighbours.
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
        width: Math.min(implicitWidth, label.width)
        spacing: 6
        visible: !label.busy
        SymbolIcon {
            visible: label.symbol !== ""
            name: label.symbol
            size: label.font.pixelSize + 3
            color: label.color
        }
        Label {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: label.text.replace(/\s*[\r\n\u2028\u2029]+\s*/g, " ")
            textFormat: Text.PlainText
            font: label.font
            color: label.color
            maximumLineCount: 1
            // A narrow button (the sidebar's at its ideal width) first takes the text down a
            // little, to 12 px, and only then elides it.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 12
            elide: Text.ElideRight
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
