import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The main window: waiting screen, account gate or the main application.
ApplicationWindow {
    id: window
    width: 1200
    height: 780
    minimumWidth: 980
    minimumHeight: 680
    visible: true
    title: "Lernox"

    RootViewModel { id: rootModel }

    Component.onCompleted: AppWindows.adopt(window)

    property var settingsWindow: null
    function showSettings() {
        // A fresh window each time: its status starts empty.
        if (!settingsWindow) {
            settingsWindow = settingsComponent.createObject(window)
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
            title: "&File"
            Action {
                text: "New Window"
                shortcut: StandardKey.New
                onTriggered: AppWindows.openWindow()
            }
            MenuSeparator {}
            Action {
                text: "Capture Question from Clipboard"
                shortcut: "Ctrl+Shift+U"
                // Always enabled; a window that is not signed in ignores the request.
                onTriggered: CaptureRequests.post()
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
                shortcut: StandardKey.Quit
                onTriggered: Qt.quit()
            }
        }
    }

    Loader {
        anchors.fill: parent
        focus: true
        sourceComponent: {
            switch (rootModel.state) {
            case RootViewModel.Restoring: return opening
            case RootViewModel.SignedOut: return gate
            default: return signedIn
            }
        }
    }

    Component { id: settingsComponent; SettingsWindow {} }
    Component { id: opening; OpeningView {} }
    Component { id: gate; AccountGateView {} }
    Component { id: signedIn; MainView { root: rootModel } }
}
