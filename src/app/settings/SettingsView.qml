import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The settings form: connection test, the signed-in account, the capture shortcut and the
// start at log-in.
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
                        objectName: "shortcutText"
                        text: settings.shortcutText
                        color: settings.shortcutSet ? TavilTheme.secondary(pal.text, pal.base) : pal.text
                        font.bold: !settings.shortcutSet
                    }
                }
                Label {
                    objectName: "shortcutHelp"
                    Layout.fillWidth: true
                    text: settings.shortcutHelp
                    font.pixelSize: 11
                    color: TavilTheme.secondary(pal.text, pal.base)
                    wrapMode: Text.WordWrap
                }
                CheckBox {
                    id: startAtLoginBox
                    objectName: "startAtLogin"
                    Layout.leftMargin: -6
                    text: "Start Lernox when I log in"
                    Accessible.name: text
                    checked: settings.startAtLogin
                    onToggled: settings.startAtLogin = checked
                    // The style's box is drawn in the window's shades and all but vanishes in dark mode.
                    indicator: Rectangle {
                        implicitWidth: 16
                        implicitHeight: 16
                        x: startAtLoginBox.leftPadding
                        y: startAtLoginBox.topPadding + (startAtLoginBox.availableHeight - height) / 2
                        radius: 3
                        color: pal.base
                        border.color: TavilTheme.secondary(pal.text, pal.base)
                        Rectangle {
                            anchors.centerIn: parent
                            width: 8
                            height: 8
                            radius: 2
                            color: TavilTheme.accent
                            visible: startAtLoginBox.checked
                        }
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: settings.startAtLoginError !== ""
                          ? settings.startAtLoginError
                          : "Lernox starts in the tray where the desktop has one, otherwise with its window."
                    font.pixelSize: 11
                    color: settings.startAtLoginError !== "" ? TavilTheme.text(TavilTheme.warm, pal.base)
                                                              : TavilTheme.secondary(pal.text, pal.base)
                    wrapMode: Text.WordWrap
                }
            }
        }

        Item { Layout.fillHeight: true }
    }
}
