import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// Shown while the cloud service restores the previous session.
Item {
    AppBackdrop { anchors.fill: parent }
    ColumnLayout {
        anchors.centerIn: parent
        spacing: 10
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: true
            Accessible.name: "Opening Lernox…"
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Opening Lernox…"
        }
    }
}
