import QtQuick
import Lernox

// One symbol of the shared icon table, drawn from the icon font.
Text {
    property string name
    property real size: 16

    text: Symbols.glyph(name)
    font.family: Symbols.fontFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
