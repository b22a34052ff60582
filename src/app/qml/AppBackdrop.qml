import QtQuick
import Lernox

// The window background with the accent glow top-left and the mint glow bottom-right.
Item {
    id: backdrop

    SystemPalette { id: pal }

    Rectangle {
        anchors.fill: parent
        color: pal.window
    }

    Canvas {
        id: glows
        anchors.fill: parent
        renderStrategy: Canvas.Cooperative
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const a = TavilTheme.accent
            const m = TavilTheme.mint
            let g = ctx.createRadialGradient(0, 0, 30, 0, 0, 700)
            g.addColorStop(0, Qt.rgba(a.r, a.g, a.b, 0.18))
            g.addColorStop(1, Qt.rgba(a.r, a.g, a.b, 0))
            ctx.fillStyle = g
            ctx.fillRect(0, 0, width, height)
            g = ctx.createRadialGradient(width, height, 20, width, height, 620)
            g.addColorStop(0, Qt.rgba(m.r, m.g, m.b, 0.12))
            g.addColorStop(1, Qt.rgba(m.r, m.g, m.b, 0))
            ctx.fillStyle = g
            ctx.fillRect(0, 0, width, height)
        }
    }
}
