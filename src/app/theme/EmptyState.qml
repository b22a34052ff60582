import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Lernox

// Says that a list or screen has nothing to show yet; fills its space, centred.
Item {
    id: empty
    property string icon
    property string title
    property string message

    Accessible.role: Accessible.StaticText
    Accessible.name: title + ". " + message

    SystemPalette { id: pal }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 8

        SymbolIcon {
            Layout.alignment: Qt.AlignHCenter
            name: empty.icon
            size: 44
            color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.45)
        }
        Label {
            Layout.fillWidth: true
            text: empty.title
            font.pixelSize: 22
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Label {
            Layout.fillWidth: true
            text: empty.message
            color: TavilTheme.secondary(pal.text, pal.window)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
    }
}
