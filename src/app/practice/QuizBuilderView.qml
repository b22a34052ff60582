pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The "Practice" screen: describe a test in plain words, choose its length and build it;
// the active quiz opens as a sheet over the window (on `sheetHost` when given).
ScrollView {
    id: page
    required property AppContext app
    // Where the active quiz sheet goes: an item covering the whole window content (the page itself alone).
    property Item sheetHost: page
    readonly property QuizBuilderController builder: controller

    contentWidth: availableWidth
    // The column's margin of 36 at the end of scrolling as at its start.
    contentHeight: column.implicitHeight + 72
    Accessible.role: Accessible.Pane
    Accessible.name: "Practice"

    function buildOrType(event: KeyEvent) {
        if (event.modifiers & Qt.ControlModifier) {
            if (controller.canBuild)
                controller.build()
        } else {
            event.accepted = false
        }
    }

    SystemPalette { id: pal }
    readonly property color secondaryText: TavilTheme.secondary(pal.text, pal.window)

    QuizBuilderController {
        id: controller
        app: page.app
    }

    // Ctrl+Return builds wherever the focus is on the page (the quiz sheet has its own).
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: page.visible && controller.activeQuiz === null && controller.canBuild
        onActivated: controller.build()
    }

    // Typing starts in the request; it gets the keys back when the quiz sheet closes.
    Component.onCompleted: requestField.forceActiveFocus()
    Connections {
        target: controller
        function onActiveQuizChanged() {
            if (!controller.activeQuiz)
                requestField.forceActiveFocus()
        }
    }

    ColumnLayout {
        id: column
        x: 36
        y: 36
        width: Math.max(0, Math.min(page.availableWidth - 72, 900))
        spacing: 28

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5
            Label {
                Layout.fillWidth: true
                text: "What do you want to practise?"
                font.pixelSize: 36
                font.bold: true
                wrapMode: Text.WordWrap
            }
            Label {
                Layout.fillWidth: true
                text: "Describe it naturally. Lernox matches meaning, difficulty and your history."
                font.pixelSize: 17
                color: page.secondaryText
                wrapMode: Text.WordWrap
            }
        }

        GlassCard {
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                spacing: 18

                // Two to five lines; longer requests scroll inside, the caret in view.
                ScrollView {
                    id: requestScroll
                    objectName: "requestScroll"
                    Layout.fillWidth: true
                    readonly property real lineHeight: requestMetrics.lineSpacing
                    Layout.preferredHeight: Math.min(Math.max(requestField.contentHeight, 2 * lineHeight), 5 * lineHeight)
                                            + requestField.topPadding + requestField.bottomPadding
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    TextArea {
                        id: requestField
                        objectName: "requestField"
                        font.pixelSize: 20
                        wrapMode: TextEdit.Wrap
                        placeholderText: "e.g. hard trig identities that took me too long"
                        Accessible.name: "What do you want to practise?"
                        leftPadding: 2
                        rightPadding: 2
                        background: null
                        text: controller.request
                        onTextChanged: controller.request = text
                        // Return starts a new line; Ctrl+Return builds. Tab moves on rather than typing a tab.
                        Keys.onReturnPressed: (event) => page.buildOrType(event)
                        Keys.onEnterPressed: (event) => page.buildOrType(event)
                        Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        FontMetrics {
                            id: requestMetrics
                            font: requestField.font
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.12)
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Label {
                        text: controller.countText
                        font.pixelSize: 14
                    }
                    RowLayout {
                        spacing: 2
                        // A button that disables itself at the end of the range hands its focus to
                        // the other one, so the keys go on working.
                        StepButton {
                            id: fewerButton
                            objectName: "fewerButton"
                            text: "−"
                            autoRepeat: true
                            Accessible.name: "Fewer questions"
                            Accessible.description: controller.countText
                            enabled: controller.count > controller.minimumCount
                            onClicked: {
                                const focused = activeFocus
                                controller.count = controller.count - 1
                                if (focused && !enabled)
                                    moreButton.forceActiveFocus(Qt.TabFocusReason)
                            }
                        }
                        StepButton {
                            id: moreButton
                            objectName: "moreButton"
                            text: "+"
                            autoRepeat: true
                            Accessible.name: "More questions"
                            Accessible.description: controller.countText
                            enabled: controller.count < controller.maximumCount
                            onClicked: {
                                const focused = activeFocus
                                controller.count = controller.count + 1
                                if (focused && !enabled)
                                    fewerButton.forceActiveFocus(Qt.TabFocusReason)
                            }
                        }
                    }
                    Item { Layout.fillWidth: true }
                    ProminentButton {
                        large: true
                        symbol: "wand.and.stars"
                        text: "Build my quiz"
                        busy: controller.building
                        enabled: controller.canBuild
                        onClicked: controller.build()
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: controller.errorMessage !== ""
            spacing: 6
            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                name: "exclamationmark.triangle.fill"
                size: 15
                color: TavilTheme.text(TavilTheme.warm, pal.window)
            }
            Label {
                Layout.fillWidth: true
                text: controller.errorMessage
                color: TavilTheme.text(TavilTheme.warm, pal.window)
                wrapMode: Text.WordWrap
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 14
            Label {
                text: "Quick ideas"
                font.bold: true
            }
            Flow {
                Layout.fillWidth: true
                spacing: 10
                Repeater {
                    model: controller.quickIdeas
                    delegate: GlassButton {
                        required property string modelData
                        text: modelData
                        onClicked: controller.useQuickIdea(modelData)
                    }
                }
            }
        }

        Label {
            Layout.fillWidth: true
            text: controller.footerText
            color: page.secondaryText
            wrapMode: Text.WordWrap
        }
    }

    // The active quiz over the window while the controller has one; a fresh sheet per quiz.
    Item {
        parent: page.sheetHost
        anchors.fill: parent
        visible: controller.activeQuiz !== null
        Repeater {
            model: controller.activeQuiz ? [controller.activeQuiz] : []
            delegate: ActiveQuizView {
                required property var modelData
                quiz: modelData
                anchors.fill: parent
            }
        }
    }
}
