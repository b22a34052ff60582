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
    readonly property DataTransferController controller: controller

    function chooseBackup() { backupDialog.open() }
    function chooseRestore() { restoreDialog.open() }
    function chooseExport() { exportDialog.open() }
    function chooseImport() { importDialog.open() }

    DataTransferController {
        id: controller
        app: transfer.app
    }

    SystemPalette { id: pal }

    FileDialog {
        id: backupDialog
        title: "Back Up Now"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Lernox backups (*.lernox-backup)"]
        defaultSuffix: "lernox-backup"
        onAccepted: controller.backUpTo(selectedFile)
    }
    FileDialog {
        id: restoreDialog
        title: "Restore from Backup"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Lernox backups (*.lernox-backup manifest.json)"]
        onAccepted: controller.restoreFrom(selectedFile)
    }
    FileDialog {
        id: exportDialog
        title: "Export"
        fileMode: FileDialog.SaveFile
        nameFilters: ["JSON library (*.json)", "CSV spreadsheet (*.csv)", "Flashcard package (*.apkg)"]
        onAccepted: controller.exportTo(selectedFile, ["json", "csv", "apkg"][selectedNameFilter.index] ?? "json")
    }
    FileDialog {
        id: importDialog
        title: "Import"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Lernox library, backup or spreadsheet (*.json *.lernox-backup *.csv manifest.json)"]
        onAccepted: controller.importFrom(selectedFile)
    }

    Dialog {
        id: sheet
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: controller.sheetVisible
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
            text: controller.busy ? controller.title
                                  : (controller.failed ? "That did not work" : "Done")
            font.bold: true
            font.pixelSize: 15
            elide: Text.ElideRight
        }

        ColumnLayout {
            width: parent.width
            spacing: 10

            ProgressBar {
                Layout.fillWidth: true
                visible: controller.busy
                from: 0
                to: 1
                value: controller.fraction
                indeterminate: controller.fraction <= 0
                Accessible.name: "Progress"
            }
            Label {
                Layout.fillWidth: true
                visible: controller.busy
                text: controller.countText
                color: TavilTheme.secondary(pal.windowText, pal.window)
                font.pixelSize: 13
            }
            Label {
                Layout.fillWidth: true
                visible: !controller.busy
                text: controller.message
                color: controller.failed ? TavilTheme.text(TavilTheme.warm, pal.window) : pal.windowText
                wrapMode: Text.WordWrap
                font.pixelSize: 13
            }
        }

        footer: DialogButtonBox {
            padding: 16
            topPadding: 0
            background: null
            GlassButton {
                visible: controller.busy
                text: "Cancel"
                onClicked: controller.cancel()
            }
            GlassButton {
                // The restore then happens at the next start.
                visible: !controller.busy && controller.restartNeeded
                text: "Later"
                onClicked: controller.dismiss()
            }
            ProminentButton {
                visible: !controller.busy && controller.restartNeeded
                text: "Restart Now"
                onClicked: controller.restartNow()
            }
            ProminentButton {
                visible: !controller.busy && !controller.restartNeeded
                text: "Done"
                onClicked: controller.dismiss()
            }
        }
    }
}
