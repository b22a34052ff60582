import QtQuick
import Lernox

// The window background with the accent glow top-left and the mint glow bottom-right.
Item {
    id: backdrop

    SystemPalette { id: pal }

    BackdropGlows {
        anchors.fill: backdrop
        baseColor: pal.window
    }
}
