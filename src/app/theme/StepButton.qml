import QtQuick
import QtQuick.Controls

// One half of the minute stepper, rounded like the theme's other controls.
Button {
    id: control

    SystemPalette { id: pal }

    Accessible.description: "Adjust by one minute"
    focusPolicy: Qt.StrongFocus
    autoRepeat: true
    implicitWidth: 30
    implicitHeight: 22
    padding: 0
    font.pixelSize: 14
    contentItem: Label {
        text: control.text
        font: control.font
        color: pal.buttonText
        opacity: control.enabled ? 1 : 0.6 // still 3:1 when disabled
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 7
        color: Qt.rgba(pal.button.r, pal.button.g, pal.button.b, control.down ? 0.95 : 0.7)
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? pal.highlight : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.14)
    }
}
