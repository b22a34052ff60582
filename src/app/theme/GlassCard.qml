import QtQuick
import QtQuick.Controls

// A translucent card: 20 px of padding, corner radius 24.
Pane {
    id: card
    property real cornerRadius: 24

    padding: 20
    SystemPalette { id: pal }
    background: Rectangle {
        radius: card.cornerRadius
        color: Qt.rgba(pal.base.r, pal.base.g, pal.base.b, 0.62)
        border.width: 1
        border.color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.08)
    }
}
