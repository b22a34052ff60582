import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Lernox

// File → Back up now…, Restore…, Export… and Import…: the file choice, then a sheet with
// the count and Cancel while the work runs (after its first second), then the outcome.
Item {
    id: transfer
    required property AppContext app
    readonly property DataTransferController controller: transferController

    function chooseBackup() { backupDialog.open() }
    function chooseRestore() { restoreDialog.open() }
    function chooseExport() { exportDialog.open() }
    function chooseImport() { importDialog.open() }

    DataTransferController {
        id: transferController
        app: transfer.app
    }

    SystemPalette { id: pal }

    FileDialog {
        id: backupDialog
        title: "Back Up Now"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Lernox backups (*.lernox-backup)"]
        defaultSuffix: "lernox-backup"
        onAccepted: transferController.backUpTo(selectedFile)
    }
    FileDialog {
        id: restoreDialog
        title: "Restore from Backup"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Lernox backups (*.lernox-backup manifest.json)"]
        onAccepted: transferController.restoreFrom(selectedFile)
    }
    FileDialog {
        id: exportDialog
        title: "Export"
        fileMode: FileDialog.SaveFile
        nameFilters: ["JSON library (*.json)", "CSV spreadsheet (*.csv)", "Flashcard package (*.apkg)"]
        onAccepted: transferController.exportTo(selectedFile, ["json", "csv", "apkg"][selectedNameFilter.index] ?? "json")
    }
    FileDialog {
        id: importDialog
        title: "Import"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Lernox library, backup or spreadsheet (*.json *.lernox-backup *.csv manifest.json)"]
        onAccepted: transferController.importFrom(selectedFile)
    }

    Dialog {
        id: sheet
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: transferController.sheetVisible
        width: 440
        padding: 20
        topPadding: 6
        closePolicy: Popup.NoAutoClose

        background: Rectangle {
            radius: 14
            color: pal.window
            border.color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.14)
        }

        header: Label {
            leftPadding: 20
            rightPadding: 20
            topPadding: 20
            text: transferController.busy ? transferController.title
                                  : (transferController.failed ? "That did not work" : "Done")
            font.bold: true
            font.pixelSize: 15
            elide: Text.ElideRight
        }

        ColumnLayout {
            width: parent.width
            spacing: 10

            ProgressBar {
                Layout.fillWidth: true
                visible: transferController.busy
                from: 0
                to: 1
                value: transferController.fraction
                indeterminate: transferController.fraction <= 0
                Accessible.name: "Progress"
            }
            Label {
                Layout.fillWidth: true
                visible: transferController.busy
                text: transferController.countText
                color: TavilTheme.secondary(pal.windowText, pal.window)
                font.pixelSize: 13
            }
            Label {
                Layout.fillWidth: true
                visible: !transferController.busy
                text: transferController.message
                color: transferController.failed ? TavilTheme.text(TavilTheme.warm, pal.window) : pal.windowText
                wrapMode: Text.WordWrap
                font.pixelSize: 13
            }
        }

        // A row rather than a DialogButtonBox: hidden buttons must not keep their slots.
        footer: RowLayout {
            spacing: 8
            Item {
                Layout.fillWidth: true
                Layout.leftMargin: 16
            }
            GlassButton {
                visible: transferController.busy
                text: "Cancel"
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                onClicked: transferController.cancel()
            }
            GlassButton {
                // The restore then happens at the next start.
                visible: !transferController.busy && transferController.restartNeeded
                text: "Later"
                Layout.bottomMargin: 16
                onClicked: transferController.dismiss()
            }
            ProminentButton {
                visible: !transferController.busy && transferController.restartNeeded
                text: "Restart Now"
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                onClicked: transferController.restartNow()
            }
            ProminentButton {
                visible: !transferController.busy && !transferController.restartNeeded
                text: "Done"
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                onClicked: transferController.dismiss()
            }
        }
    }
}
