import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The one pop-up of the application: no usable image on the clipboard.
Dialog {
    id: alert
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 380
    padding: 20
    topPadding: 6
    title: "No image in the clipboard"
    closePolicy: Popup.CloseOnEscape

    SystemPalette { id: pal }

    background: Rectangle {
        radius: 14
        color: pal.window
        border.color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.14)
    }

    header: RowLayout {
        spacing: 10
        SymbolIcon {
            Layout.leftMargin: 20
            Layout.topMargin: 20
            name: "doc.on.clipboard.fill"
            size: 22
            color: TavilTheme.text(TavilTheme.warm, pal.window)
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.rightMargin: 20
            text: alert.title
            font.bold: true
            font.pixelSize: 15
            wrapMode: Text.WordWrap
        }
    }

    Label {
        width: parent.width
        text: "Copy a screenshot or image, then press Capture again."
        color: TavilTheme.secondary(pal.windowText, pal.window)
        wrapMode: Text.WordWrap
    }

    footer: DialogButtonBox {
        padding: 16
        topPadding: 0
        background: null
        ProminentButton {
            id: okButton
            text: "OK"
            onClicked: alert.reject()
        }
    }
    onOpened: okButton.forceActiveFocus()
}
