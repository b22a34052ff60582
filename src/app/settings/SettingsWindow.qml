import QtQuick
import QtQuick.Controls
import Lernox

// The application's settings window, fixed at 520 x 500.
ApplicationWindow {
    id: settingsWindow
    title: "Lernox Settings"
    width: 520
    height: 500
    minimumWidth: 520
    maximumWidth: 520
    minimumHeight: 500
    maximumHeight: 500

    required property AppContext app

    Component.onCompleted: settingsWindow.app.windows.followAppearance(settingsWindow)

    Shortcut {
        sequences: [StandardKey.Close, "Escape"] // qmllint disable unqualified
        onActivated: settingsWindow.close()
    }

    SettingsView {
        anchors.fill: parent
        app: settingsWindow.app
    }
}
