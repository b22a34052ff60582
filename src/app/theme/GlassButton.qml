import QtQuick
import QtQuick.Controls
import Lernox

// The glass button look: translucent, optionally tinted; `prominent` fills it with the tint.
Button {
    id: control
    property string symbol
    property color tint: "transparent"
    property bool prominent: false
    property bool large: false
    property bool busy: false
    // How much of the plain face shows (a button over an image wants all of it).
    property real faceOpacity: 0.7

    SystemPalette { id: pal }

    readonly property bool tinted: tint.a > 0
    // Tinted labels take the shade of the tint that reads on the tinted face.
    readonly property color labelColor: prominent ? TavilTheme.onFill(tint, enabled)
                                                  : (tinted ? TavilTheme.text(tint, Qt.tint(pal.window, Qt.rgba(tint.r, tint.g, tint.b, 0.2)))
                                                            : pal.buttonText)

    Accessible.name: text
    focusPolicy: Qt.StrongFocus
    padding: large ? 12 : 8
    leftPadding: large ? 20 : 14
    rightPadding: large ? 20 : 14
    font.pixelSize: large ? 15 : 13

    contentItem: GlassButtonLabel {
        symbol: control.symbol
        text: control.text
        font: control.font
        color: control.labelColor
        busy: control.busy
    }

    background: Rectangle {
        implicitHeight: control.large ? 40 : 30
        radius: height / 2
        // A disabled prominent button keeps its white label readable on a washed-out fill.
        opacity: control.enabled || control.prominent ? 1 : 0.45
        color: {
            if (control.prominent && !control.enabled)
                return TavilTheme.faded(control.tint, pal.window)
            if (control.prominent)
                return control.down ? Qt.darker(control.tint, 1.15) : control.tint
            const base = control.tinted ? control.tint : pal.button
            const a = control.tinted ? (control.down ? 0.32 : 0.2) : (control.down ? 0.95 : control.faceOpacity)
            return Qt.rgba(base.r, base.g, base.b, a)
        }
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? pal.highlight
                                          : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, control.prominent ? 0 : 0.12)
    }
}
