import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The settings form: connection test, the signed-in account, the capture shortcut.
Pane {
    id: settingsView
    padding: 20

    required property AppContext app

    SystemPalette { id: pal }
    SettingsController {
        id: settings
        app: settingsView.app
    }

    component SectionTitle: Label {
        font.bold: true
        Layout.topMargin: 6
    }
    component SectionBox: Frame {
        Layout.fillWidth: true
        padding: 12
        // An inline component does not see the view's ids: its own palette.
        SystemPalette { id: boxPalette }
        background: Rectangle {
            radius: 10
            color: Qt.rgba(boxPalette.base.r, boxPalette.base.g, boxPalette.base.b, 0.7)
            border.color: Qt.rgba(boxPalette.text.r, boxPalette.text.g, boxPalette.text.b, 0.1)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        Label {
            text: "Lernox Settings"
            font.pixelSize: 18
            font.bold: true
        }

        SectionTitle { text: "Lernox Cloud" }
        SectionBox {
            ColumnLayout {
                anchors.fill: parent
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        text: "Cloud service status"
                        font.pixelSize: 11
                        color: TavilTheme.secondary(pal.text, pal.base)
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        text: "Test"
                        Accessible.name: "Test the connection to Lernox Cloud"
                        enabled: !settings.testing
                        onClicked: settings.test()
                    }
                }
                Label {
                    Layout.fillWidth: true
                    visible: settings.status !== ""
                    text: settings.status
                    font.pixelSize: 11
                    // The tint shaded until it reads on the box (raw mint is 2:1 on white).
                    color: TavilTheme.text(settings.statusColor, pal.base)
                    wrapMode: Text.WordWrap
                }
            }
        }

        SectionTitle { text: "Account" }
        SectionBox {
            ColumnLayout {
                anchors.fill: parent
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: "Signed in" }
                    Item { Layout.fillWidth: true }
                    Label {
                        text: settings.accountText
                        color: TavilTheme.secondary(pal.text, pal.base)
                        elide: Text.ElideMiddle
                        Layout.maximumWidth: 300
                    }
                }
                Button {
                    text: "Sign out"
                    Accessible.name: text
                    enabled: settings.canSignOut
                    onClicked: settings.signOut()
                }
            }
        }

        SectionTitle { text: "Keyboard shortcut" }
        SectionBox {
            ColumnLayout {
                anchors.fill: parent
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: "Capture from any app" }
                    Item { Layout.fillWidth: true }
                    Label {
                        text: settings.shortcutText
                        color: TavilTheme.secondary(pal.text, pal.base)
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: "This is a system-wide shortcut. Lernox can be in the background."
                    font.pixelSize: 11
                    color: TavilTheme.secondary(pal.text, pal.base)
                    wrapMode: Text.WordWrap
                }
            }
        }

        Item { Layout.fillHeight: true }
    }
}
