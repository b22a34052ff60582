import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The one pop-up of the application: no usable image on the clipboard.
Dialog {
    id: alert
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 380
    title: "No image in the clipboard"
    closePolicy: Popup.CloseOnEscape

    Label {
        width: parent.width
        text: "Copy a screenshot or image, then press Capture again."
        wrapMode: Text.WordWrap
    }

    footer: DialogButtonBox {
        Button {
            id: okButton
            text: "OK"
            Accessible.name: text
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
    onOpened: okButton.forceActiveFocus()
}
