import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Lernox

// File → Back up now…, Restore…, Export… and Import…: the file choice (the desktop's file
// chooser through its portal, or here the platform's dialog where it has none), then a sheet
// with the count and Cancel while the work runs (after its first second), then the outcome.
Item {
    id: transfer
    required property AppContext app
    readonly property DataTransferController controller: transferController

    function chooseBackup() { transferController.choose(DataTransferController.Backup, transfer.Window.window) }
    function chooseRestore() { transferController.choose(DataTransferController.Restore, transfer.Window.window) }
    function chooseExport() { transferController.choose(DataTransferController.Export, transfer.Window.window) }
    function chooseImport() { transferController.choose(DataTransferController.Import, transfer.Window.window) }

    DataTransferController {
        id: transferController
        app: transfer.app
        onPlatformDialogWanted: kind => [backupDialog, restoreDialog, exportDialog, importDialog][kind].show()
    }

    SystemPalette { id: pal }

    // Accepting hands the file to the controller, which says on the sheet when it cannot use it.
    component PlatformFileDialog: FileDialog {
        id: dialog
        required property int kind
        required property DataTransferController controller
        required property Item sheet
        // Where it opens: the folder of the last file chosen in it.
        property url folder: controller.startFolder
        property Item nameField: null

        parentWindow: sheet.Window.window
        title: controller.dialogTitle(kind)
        acceptLabel: controller.acceptLabel(kind)
        nameFilters: controller.nameFilters(kind)

        function show() {
            currentFolder = folder
            open()
            prepareQtsOwnDialog()
        }

        // The first item under `item` that passes `test`.
        function findItem(item: Item, test): Item {
            if (test(item))
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = dialog.findItem(item.children[i], test)
                if (found)
                    return found
            }
            return null
        }

        // Qt 6.4's own dialog (where neither the desktop nor the platform has one) opens with an
        // empty name and its accept button disabled until Return, which then does not accept; after
        // a save it opens in the working folder. Here it opens in its folder with the suggested name
        // chosen, as the desktop's choosers do (typing replaces it, the button works at once), and
        // Return accepts.
        function prepareQtsOwnDialog() {
            if (!dialog.nameField) {
                // Its popup is the one showing a file list now: a file dialog is modal.
                const overlay = dialog.sheet.Overlay.overlay
                let popup = dialog.findItem(overlay, item => item.visible && item.objectName === "fileDialogListView")
                while (popup && popup.parent !== overlay)
                    popup = popup.parent
                if (!popup)
                    return // a dialog of the platform's own
                dialog.nameField = dialog.findItem(popup, item => item.objectName === "fileNameTextField")
                const accept = dialog.findItem(popup, item => item.text === dialog.acceptLabel
                                                              && item.hasOwnProperty("checkable"))
                dialog.nameField.accepted.connect(() => {
                    if (accept && accept.enabled)
                        accept.clicked()
                })
            }
            dialog.currentFolder = dialog.folder
            if (!dialog.nameField.visible)
                return
            const name = dialog.controller.suggestedName(dialog.kind)
            dialog.nameField.text = name
            dialog.nameField.editingFinished()
            dialog.nameField.forceActiveFocus()
            const suffix = name.lastIndexOf(".")
            dialog.nameField.select(0, suffix > 0 ? suffix : name.length)
        }

        onAccepted: {
            folder = controller.folderOf(selectedFile)
            controller.take(kind, selectedFile, selectedNameFilter.index)
        }
    }

    PlatformFileDialog {
        id: backupDialog
        objectName: "backupDialog"
        controller: transferController
        sheet: transfer
        kind: DataTransferController.Backup
        fileMode: FileDialog.SaveFile
        defaultSuffix: "lernox-backup"
    }
    PlatformFileDialog {
        id: restoreDialog
        objectName: "restoreDialog"
        controller: transferController
        sheet: transfer
        kind: DataTransferController.Restore
        fileMode: FileDialog.OpenFile
    }
    PlatformFileDialog {
        id: exportDialog
        objectName: "exportDialog"
        controller: transferController
        sheet: transfer
        kind: DataTransferController.Export
        fileMode: FileDialog.SaveFile
    }
    PlatformFileDialog {
        id: importDialog
        objectName: "importDialog"
        controller: transferController
        sheet: transfer
        kind: DataTransferController.Import
        fileMode: FileDialog.OpenFile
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
