pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The active quiz sheet: one question of the test on a paper card, the stopwatch,
// how the redo felt, and "Record & next" until the last question.
FocusScope {
    id: view
    required property ActiveQuizController quiz

    // The sheet is never smaller than 860 x 700; the window grows for it while it is open.
    readonly property int sheetMinimumWidth: 860
    readonly property int sheetMinimumHeight: 700
    readonly property int sheetMargin: 12

    SystemPalette { id: pal }
    readonly property color secondaryText: TavilTheme.secondary(pal.text, pal.window)
    readonly property color paperInk: "#1d1d1f"
    // The answer box is near-white in light and dark alike.
    readonly property color paperTertiary: TavilTheme.tertiary(paperInk, "white")

    property int previousMinimumWidth: 0
    property int previousMinimumHeight: 0
    Component.onCompleted: {
        const window = view.Window.window
        if (window) {
            previousMinimumWidth = window.minimumWidth
            previousMinimumHeight = window.minimumHeight
            window.minimumWidth = Math.max(window.minimumWidth, sheetMinimumWidth + 2 * sheetMargin)
            window.minimumHeight = Math.max(window.minimumHeight, sheetMinimumHeight + 2 * sheetMargin)
        }
        answerBox.forceActiveFocus()
    }
    Component.onDestruction: {
        const window = view.Window.window
        if (window && previousMinimumHeight > 0) {
            window.minimumWidth = previousMinimumWidth
            window.minimumHeight = previousMinimumHeight
        }
    }

    // Tab and Shift+Tab go round the sheet's own controls, never to the window beneath.
    function moveFocus(forward: bool) {
        let item = view.Window.activeFocusItem
        for (let step = 0; item && step < 500; ++step) {
            item = item.nextItemInFocusChain(forward)
            for (let up = item; up; up = up.parent) {
                if (up === sheet) {
                    item.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                    return
                }
            }
        }
    }
    // The enlarged image keeps the keys while it is open.
    Keys.onTabPressed: if (!zoom.visible) view.moveFocus(true)
    Keys.onBacktabPressed: if (!zoom.visible) view.moveFocus(false)

    Connections {
        target: view.quiz
        // Each new question starts with the answer box focused.
        function onAdvanced() {
            paperScroll.contentY = 0
            answerBox.forceActiveFocus()
            paperScroll.keepAnswerInSight()
        }
    }

    // Escape steps back one layer: the enlarged image, the question whether to discard, the
    // sheet. A typed answer that is not recorded yet is never thrown away without asking.
    function stepBack() {
        if (zoom.visible)
            zoom.close()
        else if (discardQuestion.visible)
            discardQuestion.close()
        else
            requestClose()
    }
    // Close, by button or key: asks first when a typed answer would be lost.
    function requestClose() {
        if (view.quiz.closingLosesWork)
            discardQuestion.open()
        else
            view.quiz.close()
    }
    Shortcut {
        sequence: "Escape"
        enabled: view.enabled
        onActivated: view.stepBack()
    }
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: view.enabled && !zoom.visible && !discardQuestion.visible
        onActivated: view.quiz.submit()
    }
    Shortcut {
        sequences: [StandardKey.ZoomIn, "Ctrl+="] // qmllint disable unqualified
        enabled: view.enabled && questionImage.status === Image.Ready && !view.quiz.finished
        onActivated: zoom.visible ? zoom.zoomBy(1.25) : zoom.open()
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
        id: sheet
        objectName: "activeQuizSheet"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * view.sheetMargin, Math.max(view.sheetMinimumWidth, parent.width * 0.72))
        height: Math.min(parent.height - 2 * view.sheetMargin,
                         Math.max(view.sheetMinimumHeight, parent.height * 0.92))
        radius: 14
        clip: true
        color: pal.window
        border.color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.15)
        Accessible.role: Accessible.Dialog
        Accessible.name: view.quiz.progressText

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header: Close, "Question N of M" in the middle, the match at the trailing edge.
            Item {
                Layout.fillWidth: true
                implicitHeight: 52
                GlassButton {
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    objectName: "closeQuizButton"
                    text: "Close"
                    onClicked: view.requestClose()
                }
                Label {
                    anchors.centerIn: parent
                    text: view.quiz.progressText
                    font.bold: true
                    font.pixelSize: 14
                }
                Label {
                    anchors.right: parent.right
                    anchors.rightMargin: 18
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.quiz.matchText
                    font.pixelSize: 11
                    color: view.secondaryText
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.12)
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                AppBackdrop { anchors.fill: parent }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 18
                    spacing: 14

                    // The question card, printed-test style; its content scrolls when the sheet is short.
                    Item {
                        id: paperSlot
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumHeight: 200

                        // Soft shadow under the paper.
                        Rectangle {
                            x: 0
                            y: 4
                            width: paper.width
                            height: paper.height
                            radius: paper.radius
                            color: Qt.rgba(0, 0, 0, 0.07)
                        }
                        Rectangle {
                            id: paper
                            anchors.fill: parent
                            radius: 18
                            color: Qt.rgba(pal.base.r, pal.base.g, pal.base.b, 0.97)
                            border.width: 1
                            border.color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.08)

                            Flickable {
                                id: paperScroll
                                objectName: "paperScroll"
                                anchors.fill: parent
                                anchors.margins: 28
                                clip: true
                                contentWidth: width
                                contentHeight: paperColumn.implicitHeight
                                boundsBehavior: Flickable.StopAtBounds
                                ScrollBar.vertical: ScrollBar {}
                                // What appears below the answer stays in sight: the feedback after a check,
                                // the details while they slide in. A shorter page never leaves a gap.
                                onContentHeightChanged: {
                                    const end = Math.max(0, contentHeight - height)
                                    if (view.quiz.answerChecked || view.quiz.revealed || contentY > end)
                                        contentY = end
                                    else if (answerBox.activeFocus)
                                        keepAnswerInSight()
                                }
                                onHeightChanged: if (answerBox.activeFocus) keepAnswerInSight()
                                // On a short sheet the image keeps its readable size and the title scrolls
                                // away instead, so that the first line of the focused answer box is in sight.
                                function keepAnswerInSight() {
                                    const end = Math.max(0, contentHeight - height)
                                    const need = answerFrame.y + Math.min(answerFrame.height, 56) - height
                                    if (need > contentY)
                                        contentY = Math.min(end, need)
                                }

                                ColumnLayout {
                                    id: paperColumn
                                    width: paperScroll.width
                                    // The image takes what the title and the answer box leave, and never less than
                                    // what leaves a first line of the answer box in sight; past that the paper
                                    // scrolls. Feedback and details never squeeze it: they scroll into view, so the
                                    // image holds still. "Enlarge" shows it as large as the window allows.
                                    readonly property real fixedParts: testTitle.implicitHeight
                                                                       + answerFrame.implicitHeight
                                                                       + 2 * spacing
                                    readonly property real readableShare: paperScroll.height - testTitle.implicitHeight
                                                                          - 2 * spacing - 56
                                    spacing: 22

                                    Label {
                                        id: testTitle
                                        text: "LERNOX PRACTICE TEST"
                                        font.pixelSize: 11
                                        font.bold: true
                                        font.letterSpacing: 2
                                        color: view.secondaryText
                                    }

                                    // The question image on white with a soft shadow; nothing without a readable image.
                                    Item {
                                        id: imageSlot
                                        Layout.fillWidth: true
                                        visible: questionImage.status === Image.Ready
                                        readonly property real room: Math.max(180, paperScroll.height - paperColumn.fixedParts,
                                                                              paperColumn.readableShare)
                                        readonly property real aspect: questionImage.implicitWidth > 0
                                                                       ? questionImage.implicitHeight / questionImage.implicitWidth : 0.3
                                        Layout.preferredHeight: Math.min(room, (width - 24) * aspect + 24)
                                        readonly property real fitWidth: Math.max(0, aspect > 0 ? Math.min(width - 24, (height - 24) / aspect)
                                                                                           : width - 24)
                                        // Black at 0.1, 6 down, its edge softened over a few rings so that the
                                        // white card stands out from white paper.
                                        Repeater {
                                            model: 4
                                            delegate: Rectangle {
                                                required property int index
                                                readonly property int spread: index + 1
                                                x: imageBack.x - spread
                                                y: imageBack.y + 6 - spread
                                                width: imageBack.width + 2 * spread
                                                height: imageBack.height + 2 * spread
                                                radius: imageBack.radius + spread
                                                color: Qt.rgba(0, 0, 0, 0.025)
                                            }
                                        }
                                        Rectangle {
                                            id: imageBack
                                            // Hugs the drawn image.
                                            width: imageSlot.fitWidth + 24
                                            height: parent.height
                                            radius: 12
                                            color: "white"
                                        }
                                        Image {
                                            id: questionImage
                                            objectName: "questionImage"
                                            anchors.fill: imageBack
                                            anchors.margins: 12
                                            source: view.quiz.imageSource
                                            fillMode: Image.PreserveAspectFit
                                            horizontalAlignment: Image.AlignLeft
                                            asynchronous: true
                                            smooth: true
                                            mipmap: true
                                            Accessible.role: Accessible.Graphic
                                            Accessible.name: "Question image"
                                            // A click shows it enlarged.
                                            MouseArea {
                                                anchors.fill: parent
                                                cursorShape: Qt.PointingHandCursor
                                                onClicked: zoom.open()
                                            }
                                        }
                                        GlassButton {
                                            id: enlargeButton
                                            objectName: "enlargeButton"
                                            anchors.right: imageBack.right
                                            anchors.bottom: imageBack.bottom
                                            anchors.margins: 8
                                            symbol: "arrow.up.left.and.arrow.down.right"
                                            text: "Enlarge"
                                            // Over the white card: a face of its own, not a glimpse of the card.
                                            faceOpacity: 1
                                            Accessible.name: "Enlarge the question"
                                            ToolTip.visible: hovered || visualFocus
                                            ToolTip.delay: 600
                                            ToolTip.text: "Enlarge the question (Ctrl++)"
                                            onClicked: zoom.open()
                                        }
                                    }

                                    // The answer box: 100 to 150 high, its placeholder over the top-leading corner.
                                    Rectangle {
                                        id: answerFrame
                                        Layout.fillWidth: true
                                        implicitHeight: Math.min(150, Math.max(100, answerBox.contentHeight
                                                                                  + answerBox.topPadding + answerBox.bottomPadding))
                                        radius: 12
                                        color: Qt.rgba(1, 1, 1, 0.92)
                                        border.width: answerBox.activeFocus ? 2 : 1
                                        border.color: answerBox.activeFocus ? pal.highlight : Qt.rgba(0, 0, 0, 0.1)

                                        ScrollView {
                                            anchors.fill: parent
                                            TextArea {
                                                id: answerBox
                                                objectName: "answerBox"
                                                padding: 14
                                                font.pixelSize: 17
                                                wrapMode: TextEdit.Wrap
                                                color: view.paperInk
                                                selectionColor: pal.highlight
                                                selectedTextColor: pal.highlightedText
                                                background: null
                                                enabled: !view.quiz.answerChecked
                                                onActiveFocusChanged: if (activeFocus) paperScroll.keepAnswerInSight()
                                                Accessible.name: "Your answer"
                                                // Tab leaves the box (a tab character is no use in an answer).
                                                Keys.onTabPressed: view.moveFocus(true)
                                                Keys.onBacktabPressed: view.moveFocus(false)
                                                text: view.quiz.answer
                                                onTextChanged: view.quiz.answer = text
                                            }
                                        }
                                        Label {
                                            x: 20
                                            y: 20
                                            visible: answerBox.text.length === 0
                                            text: "Type your working or final answer…"
                                            font.pixelSize: 17
                                            color: view.paperTertiary
                                        }
                                    }

                                    RowLayout {
                                        id: feedbackRow
                                        objectName: "feedbackRow"
                                        Layout.fillWidth: true
                                        visible: view.quiz.answerChecked
                                        spacing: 8
                                        // The brand colour shaded until it reads on the paper.
                                        readonly property color tint: TavilTheme.text(view.quiz.answerCorrect ? TavilTheme.mint : TavilTheme.warm,
                                                                                      pal.base)
                                        SymbolIcon {
                                            Layout.alignment: Qt.AlignTop
                                            name: view.quiz.answerCorrect ? "checkmark.seal.fill" : "xmark.octagon.fill"
                                            size: 17
                                            color: feedbackRow.tint
                                        }
                                        Label {
                                            Layout.fillWidth: true
                                            text: view.quiz.feedback
                                            color: feedbackRow.tint
                                            wrapMode: Text.WordWrap
                                        }
                                    }

                                    // Topic, subtopic and note; slides in from below while fading in.
                                    GlassCard {
                                        id: details
                                        objectName: "detailsCard"
                                        Layout.fillWidth: true
                                        readonly property real shown: view.quiz.revealProgress
                                        visible: shown > 0.001
                                        opacity: Math.min(1, shown)
                                        Layout.preferredHeight: implicitHeight * Math.min(1, shown)
                                        transform: Translate { y: (1 - details.shown) * 40 }

                                        ColumnLayout {
                                            anchors.fill: parent
                                            spacing: 4
                                            Label {
                                                Layout.fillWidth: true
                                                text: view.quiz.topic
                                                font.bold: true
                                                wrapMode: Text.WordWrap
                                            }
                                            Label {
                                                Layout.fillWidth: true
                                                visible: text !== ""
                                                text: view.quiz.subtopic
                                                color: view.secondaryText
                                                wrapMode: Text.WordWrap
                                            }
                                            Label {
                                                Layout.fillWidth: true
                                                visible: text !== ""
                                                text: view.quiz.noteText
                                                font.pixelSize: 13
                                                wrapMode: Text.WordWrap
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }

                    GlassCard {
                        Layout.fillWidth: true
                        RowLayout {
                            anchors.fill: parent
                            spacing: 12
                            GlassButton {
                                text: view.quiz.revealed ? "Hide details" : "Reveal details"
                                onClicked: view.quiz.toggleReveal()
                            }
                            Item { Layout.fillWidth: true }
                            RowLayout {
                                spacing: 6
                                Accessible.role: Accessible.StaticText
                                Accessible.name: "Time " + view.quiz.elapsedText
                                SymbolIcon {
                                    name: "timer"
                                    size: 17
                                    color: pal.text
                                }
                                Label {
                                    text: view.quiz.elapsedText
                                    font.pixelSize: 17
                                    font.weight: Font.DemiBold
                                }
                            }
                            GlassButton {
                                text: view.quiz.timerRunning ? "Pause" : "Resume"
                                symbol: view.quiz.timerRunning ? "pause.fill" : "play.fill"
                                onClicked: view.quiz.togglePause()
                            }
                        }
                    }

                    GlassCard {
                        Layout.fillWidth: true
                        ColumnLayout {
                            anchors.fill: parent
                            spacing: 10
                            Label {
                                text: "How did it feel this time?"
                                font.bold: true
                            }
                            TroubleRow {
                                Layout.fillWidth: true
                                selected: view.quiz.selectedTrouble
                                onChosen: (level) => view.quiz.selectedTrouble = level
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Label {
                            Layout.fillWidth: true
                            text: "Saves a new attempt; your first result stays unchanged."
                            font.pixelSize: 11
                            color: view.secondaryText
                            elide: Text.ElideRight
                        }
                        ProminentButton {
                            visible: view.quiz.showsCheck
                            tint: TavilTheme.mint
                            symbol: "checkmark.circle"
                            text: "Check answer"
                            busy: view.quiz.checking
                            enabled: view.quiz.canCheck
                            onClicked: view.quiz.check()
                        }
                        ProminentButton {
                            large: true
                            symbol: "checkmark"
                            text: view.quiz.recordTitle
                            enabled: view.quiz.canRecord
                            onClicked: view.quiz.record()
                        }
                    }
                }
            }
        }

        // The result once the last question is recorded: what was answered, how it went, and
        // the time against the first tries. Closes with "Done", Escape or Ctrl+Return.
        Rectangle {
            id: result
            objectName: "quizResult"
            anchors.fill: parent
            anchors.topMargin: 53
            visible: view.quiz.finished
            color: pal.window
            onVisibleChanged: if (visible) doneButton.forceActiveFocus()
            AppBackdrop { anchors.fill: parent }
            GlassCard {
                anchors.centerIn: parent
                width: Math.min(parent.width - 72, 460)
                Accessible.role: Accessible.StaticText
                Accessible.name: "Quiz finished. " + view.quiz.resultAnsweredText + ", " + view.quiz.resultCorrectText
                                 + ". " + view.quiz.resultTimeText + "."
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 10
                    SymbolIcon {
                        name: "checkmark.seal.fill"
                        size: 40
                        color: TavilTheme.text(TavilTheme.mint, pal.base)
                    }
                    Label {
                        text: "Quiz finished"
                        font.pixelSize: 26
                        font.bold: true
                        Accessible.role: Accessible.Heading
                    }
                    Label {
                        Layout.fillWidth: true
                        text: view.quiz.resultAnsweredText + ", " + view.quiz.resultCorrectText + "."
                        font.pixelSize: 17
                        wrapMode: Text.WordWrap
                    }
                    Label {
                        Layout.fillWidth: true
                        text: view.quiz.resultTimeText + "."
                        color: TavilTheme.secondary(pal.text, pal.base)
                        wrapMode: Text.WordWrap
                    }
                    ProminentButton {
                        id: doneButton
                        Layout.alignment: Qt.AlignRight
                        Layout.topMargin: 8
                        large: true
                        symbol: "checkmark"
                        text: "Done"
                        onClicked: view.quiz.close()
                    }
                }
            }
        }

        // Asked before Close or Escape throws a typed answer away.
        Rectangle {
            id: discardQuestion
            objectName: "discardQuestion"
            anchors.fill: parent
            visible: false
            color: Qt.rgba(0, 0, 0, 0.35)
            function open() {
                visible = true
                keepButton.forceActiveFocus()
            }
            function close() {
                visible = false
                answerBox.forceActiveFocus()
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onWheel: (wheel) => wheel.accepted = true
            }
            Rectangle {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 440)
                height: discardColumn.implicitHeight + 48
                radius: 14
                color: pal.window
                border.color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.15)
                Accessible.role: Accessible.AlertMessage
                Accessible.name: "Close the quiz?"
                ColumnLayout {
                    id: discardColumn
                    anchors.fill: parent
                    anchors.margins: 24
                    spacing: 12
                    Label {
                        text: "Close the quiz?"
                        font.pixelSize: 17
                        font.bold: true
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Your answer to this question and its time are not recorded."
                        wrapMode: Text.WordWrap
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        spacing: 10
                        Item { Layout.fillWidth: true }
                        GlassButton {
                            text: "Close quiz"
                            onClicked: view.quiz.close()
                        }
                        ProminentButton {
                            id: keepButton
                            text: "Keep answering"
                            onClicked: discardQuestion.close()
                        }
                    }
                }
            }
        }
    }

    // The question image as large as the window allows, with zoom; Escape or a click outside closes it.
    FocusScope {
        id: zoom
        objectName: "questionZoom"
        anchors.fill: parent
        visible: false
        z: 10
        // 1 fits the image to the window; the buttons and keys go from half that to four times it.
        property real scale: 1
        readonly property real fitScale: zoomImage.implicitWidth > 0 && zoomImage.implicitHeight > 0
                                         ? Math.min(zoomScroll.width / zoomImage.implicitWidth,
                                                    zoomScroll.height / zoomImage.implicitHeight) : 1
        function open() {
            scale = 1
            visible = true
            zoomScroll.forceActiveFocus()
        }
        function close() {
            visible = false
            answerBox.forceActiveFocus()
        }
        function zoomBy(factor: real) {
            scale = Math.max(0.5, Math.min(4, scale * factor))
        }
        Accessible.role: Accessible.Dialog
        Accessible.name: "Question image, enlarged"

        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.75)
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onClicked: zoom.close()
                onWheel: (wheel) => wheel.accepted = true
            }
        }
        Flickable {
            id: zoomScroll
            anchors.fill: parent
            anchors.margins: 24
            anchors.topMargin: 64
            clip: true
            focus: true
            activeFocusOnTab: true
            Accessible.role: Accessible.Graphic
            Accessible.name: "Question image"
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: Math.max(width, zoomImage.width)
            contentHeight: Math.max(height, zoomImage.height)
            ScrollBar.vertical: ScrollBar {}
            ScrollBar.horizontal: ScrollBar {}
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
                    zoom.zoomBy(1.25)
                    event.accepted = true
                } else if (event.key === Qt.Key_Minus) {
                    zoom.zoomBy(0.8)
                    event.accepted = true
                } else if (event.key === Qt.Key_0) {
                    zoom.scale = 1
                    event.accepted = true
                }
            }
            WheelHandler {
                acceptedModifiers: Qt.ControlModifier
                onWheel: (event) => zoom.zoomBy(event.angleDelta.y > 0 ? 1.1 : 1 / 1.1)
            }
            Rectangle {
                x: Math.max(0, (zoomScroll.width - width) / 2)
                y: Math.max(0, (zoomScroll.height - height) / 2)
                width: zoomImage.width
                height: zoomImage.height
                color: "white"
                Image {
                    id: zoomImage
                    objectName: "zoomImage"
                    width: implicitWidth * zoom.fitScale * zoom.scale
                    height: implicitHeight * zoom.fitScale * zoom.scale
                    source: zoom.visible ? view.quiz.imageSource : ""
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                    Accessible.ignored: true
                }
            }
        }
        RowLayout {
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 16
            spacing: 8
            GlassButton {
                symbol: "minus.magnifyingglass"
                text: "Smaller"
                Accessible.name: "Zoom out"
                enabled: zoom.scale > 0.5
                onClicked: zoom.zoomBy(0.8)
            }
            GlassButton {
                symbol: "plus.magnifyingglass"
                text: "Larger"
                Accessible.name: "Zoom in"
                enabled: zoom.scale < 4
                onClicked: zoom.zoomBy(1.25)
            }
            ProminentButton {
                text: "Close"
                Accessible.name: "Close the enlarged image"
                onClicked: zoom.close()
            }
        }
    }
}
