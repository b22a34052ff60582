import QtQuick
import QtQuick.Controls

// A single-line field in the theme's shape: rounded like the cards and the note field.
TextField {
    id: field

    SystemPalette { id: pal }

    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    background: Rectangle {
        implicitHeight: 34
        radius: 8
        color: pal.base
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? pal.highlight : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.18)
    }
}
