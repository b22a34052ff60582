import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The main window: waiting screen, account gate or the main application.
ApplicationWindow {
    id: window
    width: 1200
    height: 780
    // Room for the capture sheet's 1000 x 650 minimum with its margin.
    minimumWidth: 1024
    minimumHeight: 680
    visible: true
    title: "Lernox"

    // The services, handed in by main() (the engine's initial properties).
    required property AppContext app

    RootController {
        id: rootController
        app: window.app
    }

    Component.onCompleted: window.app.windows.adopt(window)

    property var settingsWindow: null
    function showSettings() {
        // A fresh window each time: its status starts empty.
        if (!settingsWindow) {
            settingsWindow = settingsComponent.createObject(window, { app: window.app })
            settingsWindow.closing.connect(() => {
                settingsWindow.destroy()
                settingsWindow = null
            })
        }
        settingsWindow.show()
        settingsWindow.raise()
        settingsWindow.requestActivate()
    }

    menuBar: MenuBar {
        Menu {
            id: fileMenu
            objectName: "fileMenu"
            title: "&File"
            // As wide as its widest command with its keys: the style's fixed 200 cut them.
            width: {
                let widest = implicitWidth
                for (let i = 0; i < count; ++i) {
                    const entry = itemAt(i)
                    if (entry)
                        widest = Math.max(widest, entry.implicitWidth + leftPadding + rightPadding)
                }
                return widest
            }
            // Each command with its keys at the right, as desktop menus show them.
            delegate: MenuItem {
                id: command
                readonly property string keys: command.action ? ShortcutText.of(command.action.shortcut) : ""
                contentItem: RowLayout {
                    spacing: 32
                    Label {
                        text: command.text
                        font: command.font
                        color: command.highlighted ? command.palette.highlightedText : command.palette.text
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "shortcutText"
                        visible: command.keys.length > 0
                        text: command.keys
                        font: command.font
                        color: command.highlighted ? command.palette.highlightedText
                                                   : TavilTheme.secondary(command.palette.text, command.palette.base)
                    }
                }
            }
            Action {
                text: "New Window"
                shortcut: StandardKey.New // qmllint disable unqualified
                onTriggered: window.app.windows.openWindow()
            }
            MenuSeparator {}
            Action {
                text: "Capture Question from Clipboard"
                shortcut: "Ctrl+Shift+U"
                // Always enabled; a window that is not signed in ignores the request.
                onTriggered: window.app.captureRequests.post()
            }
            MenuSeparator {}
            Action {
                text: "Back Up Now…"
                enabled: !dataTransfer.controller.busy
                onTriggered: dataTransfer.chooseBackup()
            }
            Action {
                text: "Restore…"
                enabled: !dataTransfer.controller.busy
                onTriggered: dataTransfer.chooseRestore()
            }
            Action {
                text: "Export…"
                enabled: !dataTransfer.controller.busy
                onTriggered: dataTransfer.chooseExport()
            }
            Action {
                text: "Import…"
                enabled: !dataTransfer.controller.busy
                onTriggered: dataTransfer.chooseImport()
            }
            MenuSeparator {}
            Action {
                text: "Settings…"
                shortcut: "Ctrl+,"
                onTriggered: window.showSettings()
            }
            MenuSeparator {}
            Action {
                text: "Quit Lernox"
                shortcut: StandardKey.Quit // qmllint disable unqualified
                onTriggered: Qt.quit()
            }
        }
        Menu {
            title: "&Help"
            Action {
                text: "About Lernox"
                onTriggered: aboutDialog.open()
            }
        }
    }

    // The version comes from the build (the project version main() gives the application).
    Dialog {
        id: aboutDialog
        objectName: "aboutDialog"
        title: "About Lernox"
        anchors.centerIn: Overlay.overlay
        modal: true
        standardButtons: Dialog.Close
        Label {
            objectName: "aboutText"
            text: "Lernox " + Qt.application.version
                  + "\nCapture questions from the clipboard, time them and practise them again."
        }
    }

    // The screen of the root state, created with the services it needs; a change of
    // user that keeps the state keeps the screen.
    Loader {
        id: screen
        anchors.fill: parent
        focus: true
        property int shownState: -1
        function follow(state: int) {
            if (state === shownState)
                return
            shownState = state
            if (state === RootController.Restoring)
                setSource("OpeningView.qml")
            else if (state === RootController.SignedOut)
                setSource("AccountGateView.qml", { app: window.app })
            else
                setSource("MainView.qml", { app: window.app, root: rootController })
        }
        Component.onCompleted: follow(rootController.state)
        Connections {
            target: rootController
            function onStateChanged() { screen.follow(rootController.state) }
        }
    }

    // Backups, restore, export and import with their progress sheet.
    DataTransferSheet {
        id: dataTransfer
        app: window.app
    }

    Component {
        id: settingsComponent
        SettingsWindow {}
    }
}
