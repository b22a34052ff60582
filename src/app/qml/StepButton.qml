import QtQuick
import QtQuick.Controls

// One half of the minute stepper.
Button {
    Accessible.description: "Adjust by one minute"
    focusPolicy: Qt.StrongFocus
    autoRepeat: true
    implicitWidth: 30
    implicitHeight: 22
    padding: 0
    font.pixelSize: 14
}
