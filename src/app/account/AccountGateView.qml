import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// Sign in or create an account; the root view swaps this out once a user is signed in.
Item {
    id: gateView
    required property AppContext app

    SystemPalette { id: pal }
    AccountGateController {
        id: gate
        app: gateView.app
    }

    AppBackdrop { anchors.fill: parent }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            anchors.centerIn: parent
            spacing: 24

            SymbolIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "function"
                size: 42
                font.weight: Font.DemiBold
                color: TavilTheme.text(TavilTheme.mint, pal.window)
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 7
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Welcome to Lernox"
                    font.pixelSize: 30
                    font.bold: true
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Your questions stay organised. AI access stays secure."
                    color: TavilTheme.secondary(pal.windowText, pal.window)
                }
            }

            GlassCard {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 390
                padding: 24
                cornerRadius: 28

                ColumnLayout {
                    width: parent.width
                    spacing: 14

                    SegmentedPicker {
                        id: modePicker
                        Layout.fillWidth: true
                        Accessible.name: "Account"
                        segments: ["Sign in", "Create account"]
                        currentIndex: gate.mode
                        onActivated: index => gate.mode = index
                    }

                    GlassTextField {
                        id: nameField
                        // Return submits from any field, as the button would.
                        onAccepted: if (gate.canSubmit) gate.submit()
                        Layout.fillWidth: true
                        visible: gate.createMode
                        placeholderText: "Name"
                        Accessible.name: "Name"
                        text: gate.name
                        onTextEdited: gate.name = text
                    }
                    GlassTextField {
                        id: emailField
                        objectName: "emailField"
                        // Return submits from any field, as the button would.
                        onAccepted: if (gate.canSubmit) gate.submit()
                        Layout.fillWidth: true
                        placeholderText: "Email"
                        Accessible.name: "Email"
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        text: gate.email
                        onTextEdited: gate.email = text
                        focus: true
                    }
                    GlassTextField {
                        id: passwordField
                        objectName: "passwordField"
                        // Return submits from any field, as the button would.
                        onAccepted: if (gate.canSubmit) gate.submit()
                        Layout.fillWidth: true
                        placeholderText: "Password"
                        Accessible.name: "Password"
                        echoMode: TextInput.Password
                        inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                        text: gate.password
                        onTextEdited: gate.password = text
                    }

                    ProminentButton {
                        id: submitButton
                        Layout.fillWidth: true
                        large: true
                        text: gate.submitTitle
                        enabled: gate.canSubmit
                        busy: gate.working
                        onClicked: gate.submit()
                    }

                    Label {
                        Layout.fillWidth: true
                        visible: gate.message !== ""
                        text: gate.message
                        font.pixelSize: 11
                        color: TavilTheme.text(TavilTheme.warm, pal.window)
                        wrapMode: Text.WordWrap
                    }
                }
            }
        }
    }
}
