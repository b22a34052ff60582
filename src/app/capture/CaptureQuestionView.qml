pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The capture sheet over the main window: the image on the left, the form on the right.
FocusScope {
    id: view
    required property CaptureSheetController sheet
    required property string captureId
    signal closed()

    SystemPalette { id: pal }

    Connections {
        target: view.sheet
        function onCloseRequested() { view.closed() }
    }
    Component.onCompleted: noteField.forceActiveFocus()

    Shortcut {
        sequence: "Escape"
        onActivated: view.sheet.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: !view.sheet.saving
        onActivated: view.sheet.save()
    }

    // Dims and blocks the window beneath.
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.35)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => wheel.accepted = true
        }
    }

    Rectangle {
        id: card
        objectName: "captureSheetCard"
        anchors.centerIn: parent
        // Never below its 1000 x 650 minimum (the window leaves room for it); on a big screen it
        // takes the form's own height, so the form holds together instead of opening a gap.
        width: Math.max(1000, Math.min(parent.width - 24, 1400))
        height: Math.max(650, Math.min(parent.height - 24, form.implicitHeight + 56))
        radius: 14
        clip: true
        color: pal.window
        border.color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.15)
        Accessible.role: Accessible.Dialog
        Accessible.name: "Save question"

        RowLayout {
            anchors.fill: parent
            spacing: 0

            // Image pane
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 500
                color: Qt.rgba(0, 0, 0, 0.92)
                Image {
                    anchors.fill: parent
                    anchors.margins: 24
                    source: view.sheet.imageUrl
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    smooth: true
                    mipmap: true
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Captured question image"
                }
            }

            // Form pane
            ScrollView {
                Layout.preferredWidth: 430
                Layout.fillHeight: true
                contentWidth: availableWidth

                ColumnLayout {
                    id: form
                    width: 430 - 56
                    x: 28
                    y: 28
                    height: Math.max(implicitHeight, card.height - 56)
                    spacing: 24

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            text: "Save question"
                            font.pixelSize: 26
                            font.bold: true
                        }
                        RowLayout {
                            visible: view.sheet.sessionActive
                            Layout.fillWidth: true
                            spacing: 6
                            SymbolIcon {
                                Layout.alignment: Qt.AlignTop
                                name: "bolt.fill"
                                size: 15
                                color: TavilTheme.text(TavilTheme.mint, pal.window)
                            }
                            Label {
                                Layout.fillWidth: true
                                text: view.sheet.sessionContext
                                font.pixelSize: 14
                                color: TavilTheme.text(TavilTheme.mint, pal.window)
                                wrapMode: Text.WordWrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Label {
                            text: "What is it about? (optional)"
                            font.bold: true
                        }
                        // Grows from three to six lines, then scrolls (the caret stays in view).
                        ScrollView {
                            id: noteScroll
                            Layout.fillWidth: true
                            readonly property real lineHeight: fontMetrics.lineSpacing
                            Layout.preferredHeight: Math.min(Math.max(noteField.contentHeight, 3 * lineHeight),
                                                             6 * lineHeight) + noteField.topPadding
                                                    + noteField.bottomPadding
                            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                            background: Rectangle {
                                radius: 8
                                color: pal.base
                                border.width: noteField.activeFocus ? 2 : 1
                                border.color: noteField.activeFocus ? pal.highlight
                                                                    : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.18)
                            }
                            TextArea {
                                id: noteField
                                placeholderText: "e.g. I got stuck converting to R cos(x − α)"
                                Accessible.name: "What is it about? (optional)"
                                wrapMode: TextEdit.Wrap
                                background: null
                                text: view.sheet.note
                                onTextChanged: view.sheet.note = text
                                // Return saves (as everywhere on the sheet); Shift+Return starts a new line.
                                Keys.onReturnPressed: (event) => {
                                    if (event.modifiers & Qt.ShiftModifier) {
                                        event.accepted = false
                                    } else if (!view.sheet.saving) {
                                        view.sheet.save()
                                    }
                                }
                                Keys.onEnterPressed: (event) => {
                                    if (!view.sheet.saving)
                                        view.sheet.save()
                                }
                                FontMetrics {
                                    id: fontMetrics
                                    font: noteField.font
                                }
                            }
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Label {
                            text: "How did it feel?"
                            font.bold: true
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Repeater {
                                model: TroubleLevels.all
                                delegate: TroubleButton {
                                    required property var modelData
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 1
                                    title: modelData.title
                                    symbol: modelData.symbol
                                    tint: modelData.color
                                    level: modelData.level
                                    selected: view.sheet.trouble
                                    onChosen: (level) => view.sheet.trouble = level
                                }
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        ColumnLayout {
                            spacing: 3
                            Label {
                                text: "Time spent"
                                font.bold: true
                            }
                            Label {
                                text: view.sheet.elapsedText
                                font.pixelSize: 28
                                font.weight: Font.DemiBold
                                Accessible.name: "Time spent " + view.sheet.elapsedText
                            }
                        }
                        Item { Layout.fillWidth: true }
                        GlassButton {
                            text: view.sheet.timerRunning ? "Pause" : "Resume"
                            symbol: view.sheet.timerRunning ? "pause.fill" : "play.fill"
                            onClicked: view.sheet.togglePause()
                        }
                        // Stepper without a visible label: one minute up or down, within 0...8 h.
                        ColumnLayout {
                            spacing: 2
                            ToolTip.visible: plusButton.hovered || minusButton.hovered
                                             || plusButton.visualFocus || minusButton.visualFocus
                            ToolTip.delay: 600
                            ToolTip.text: "Adjust by one minute"
                            StepButton {
                                id: plusButton
                                text: "+"
                                Accessible.name: "Add one minute"
                                enabled: view.sheet.elapsed < view.sheet.maximumElapsed
                                onClicked: view.sheet.step(1)
                            }
                            StepButton {
                                id: minusButton
                                text: "−"
                                Accessible.name: "Take off one minute"
                                enabled: view.sheet.elapsed > 0
                                onClicked: view.sheet.step(-1)
                            }
                        }
                    }

                    Item {
                        Layout.fillHeight: true
                        Layout.fillWidth: true
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Label {
                            Layout.fillWidth: true
                            text: "Lernox checks the image before saving it. Approved questions contribute anonymously to the protected shared question bank."
                            font.pixelSize: 11
                            color: TavilTheme.secondary(pal.windowText, pal.window)
                            wrapMode: Text.WordWrap
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            visible: view.sheet.errorMessage !== ""
                            spacing: 6
                            SymbolIcon {
                                Layout.alignment: Qt.AlignTop
                                name: "exclamationmark.triangle.fill"
                                size: 15
                                color: TavilTheme.text(TavilTheme.warm, pal.window)
                            }
                            Label {
                                Layout.fillWidth: true
                                text: view.sheet.errorMessage
                                font.pixelSize: 14
                                color: TavilTheme.text(TavilTheme.warm, pal.window)
                                wrapMode: Text.WordWrap
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        GlassButton {
                            text: "Cancel"
                            onClicked: view.sheet.cancel()
                        }
                        Item { Layout.fillWidth: true }
                        ProminentButton {
                            large: true
                            symbol: "checkmark"
                            text: "Save question"
                            busy: view.sheet.saving
                            enabled: !view.sheet.saving
                            onClicked: view.sheet.save()
                        }
                    }
                }
            }
        }
    }
}
