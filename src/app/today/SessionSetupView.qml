import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The study-session sheet over the window. Both fields write their preference on
// every keystroke; Cancel leaves whether a session runs as it was.
Popup {
    id: sheet
    required property AppContext app

    SessionSetupController {
        id: setup
        app: sheet.app
        onCloseRequested: sheet.close()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 580
    padding: 28
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    onOpened: contextField.forceActiveFocus()

    SystemPalette { id: pal }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }
    background: Rectangle {
        radius: 14
        color: pal.window
        border.color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.15)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 22
        Accessible.role: Accessible.Dialog
        Accessible.name: "Study session"

        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    text: "Study session"
                    font.pixelSize: 26
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    text: "This context is added to every question you capture."
                    color: TavilTheme.secondary(pal.text, pal.window)
                    wrapMode: Text.WordWrap
                }
            }
            SymbolIcon {
                name: "bolt.circle.fill"
                size: 42
                color: TavilTheme.text(TavilTheme.mint, pal.window)
            }
        }

        // Grows from three to six lines, then scrolls (the caret stays in view).
        ScrollView {
            id: contextScroll
            objectName: "contextScroll"
            Layout.fillWidth: true
            readonly property real lineHeight: metrics.lineSpacing
            Layout.preferredHeight: Math.min(Math.max(contextField.contentHeight, 3 * lineHeight), 6 * lineHeight)
                                    + contextField.topPadding + contextField.bottomPadding
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            background: Rectangle {
                radius: 8
                color: pal.base
                border.width: contextField.activeFocus ? 2 : 1
                border.color: contextField.activeFocus ? pal.highlight : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.18)
            }
            TextArea {
                id: contextField
                objectName: "contextField"
                placeholderText: "e.g. All of this is advanced trig from worksheet 7"
                Accessible.name: "Study context"
                wrapMode: TextEdit.Wrap
                background: null
                text: setup.context
                onTextChanged: if (text !== setup.context) setup.context = text
                // Tab moves on; Return starts the session as on the capture sheet, Shift+Return adds a line.
                KeyNavigation.priority: KeyNavigation.BeforeItem
                KeyNavigation.tab: urlField
                Keys.onReturnPressed: (event) => {
                    if (event.modifiers & Qt.ShiftModifier)
                        event.accepted = false
                    else
                        setup.save()
                }
                Keys.onEnterPressed: setup.save()
                FontMetrics {
                    id: metrics
                    font: contextField.font
                }
            }
        }

        TextField {
            id: urlField
            Layout.fillWidth: true
            placeholderText: "Worksheet URL (optional)"
            Accessible.name: "Worksheet URL (optional)"
            text: setup.url
            onTextEdited: setup.url = text
            onAccepted: setup.save()
            background: Rectangle {
                implicitHeight: 32
                radius: 8
                color: pal.base
                border.width: urlField.activeFocus ? 2 : 1
                border.color: urlField.activeFocus ? pal.highlight : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.18)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            GlassButton {
                visible: setup.active
                text: "End session"
                tint: "#d93a2b"
                onClicked: setup.endSession()
            }
            Item { Layout.fillWidth: true }
            GlassButton {
                text: "Cancel"
                onClicked: setup.cancel()
            }
            ProminentButton {
                text: setup.saveTitle
                enabled: setup.canSave
                onClicked: setup.save()
            }
        }
    }
}
