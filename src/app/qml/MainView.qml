pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The signed-in main application: sidebar of destinations, the selected screen,
// the capture sheet and the clipboard alert.
Item {
    id: mainView
    required property AppContext app
    required property RootController root

    SystemPalette { id: pal }

    // Ctrl+V when no text field takes it: image content becomes a capture.
    Shortcut {
        sequences: [StandardKey.Paste] // qmllint disable unqualified
        // The sheet and the alert are modal: pasting under them must not replace an open capture.
        enabled: mainView.root.pendingCaptureId === "" && !mainView.root.clipboardError
        onActivated: mainView.root.paste()
    }

    SplitView {
        anchors.fill: parent
        // The sheets and the alert are modal to the window.
        enabled: mainView.root.pendingCaptureId === "" && !mainView.root.clipboardError
                 && sheetLayer.visibleChildren.length === 0
        orientation: Qt.Horizontal

        // A hairline, with a wider band to grab.
        handle: Rectangle {
            implicitWidth: 1
            color: SplitHandle.hovered || SplitHandle.pressed ? pal.highlight
                                                             : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.14)
            containmentMask: Item {
                x: -4
                width: 9
                height: parent ? parent.height : 0
            }
        }

        Rectangle {
            id: sidebar
            SplitView.minimumWidth: 185
            SplitView.preferredWidth: 210
            color: Qt.rgba(pal.window.r, pal.window.g, pal.window.b, 1)

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                ListView {
                    id: destinationList
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.topMargin: 10
                    clip: true
                    focus: true
                    keyNavigationEnabled: true
                    activeFocusOnTab: true
                    Accessible.role: Accessible.List
                    Accessible.name: "Destinations"
                    model: mainView.root.destinations
                    currentIndex: mainView.root.selectionIndex
                    onCurrentIndexChanged: mainView.root.selectionIndex = currentIndex

                    delegate: ItemDelegate {
                        id: row
                        required property var modelData
                        required property int index
                        width: ListView.view.width - 16
                        x: 8
                        topPadding: 5 + 4
                        bottomPadding: 5 + 4
                        highlighted: ListView.isCurrentItem
                        text: modelData.title
                        Accessible.name: modelData.title
                        Accessible.role: Accessible.ListItem
                        Accessible.selected: highlighted
                        onClicked: mainView.root.selection = modelData.key
                        contentItem: RowLayout {
                            spacing: 10
                            SymbolIcon {
                                Layout.preferredWidth: 20
                                name: row.modelData.symbol
                                size: 17
                                color: row.highlighted ? TavilTheme.text(TavilTheme.accent, Qt.tint(pal.window, Qt.rgba(TavilTheme.accent.r, TavilTheme.accent.g, TavilTheme.accent.b, 0.16)))
                                                       : pal.text
                            }
                            Label {
                                Layout.fillWidth: true
                                text: row.modelData.title
                                elide: Text.ElideRight
                                font.weight: row.highlighted ? Font.DemiBold : Font.Normal
                            }
                        }
                        background: Rectangle {
                            radius: 8
                            color: row.highlighted ? Qt.rgba(TavilTheme.accent.r, TavilTheme.accent.g,
                                                             TavilTheme.accent.b, 0.16)
                                                   : (row.hovered ? Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.06)
                                                                  : "transparent")
                            border.width: row.visualFocus || (destinationList.activeFocus && row.highlighted) ? 2 : 0
                            border.color: pal.highlight
                        }
                    }
                }

                ProminentButton {
                    Layout.fillWidth: true
                    Layout.margins: 12
                    large: true
                    symbol: "plus.viewfinder"
                    text: "Capture clipboard"
                    onClicked: mainView.root.capture()
                }
            }
        }

        Item {
            id: detail
            SplitView.fillWidth: true

            AppBackdrop { anchors.fill: parent }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                // Toolbar of the detail column, primary action at its trailing end.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 10
                    Label {
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        text: mainView.root.selectionTitle
                        font.pixelSize: 15
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    // What the screen puts in the toolbar (the library's search and switch).
                    Item {
                        id: toolbarSlot
                        implicitWidth: childrenRect.width
                        implicitHeight: childrenRect.height
                    }
                    GlassButton {
                        symbol: "plus"
                        text: "Capture"
                        onClicked: mainView.root.capture()
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                // The selected screen, created fresh on each selection with what it needs.
                Loader {
                    id: screen
                    anchors.fill: parent
                    visible: mainView.root.selection !== "quiz"
                    property string shownKey
                    function follow(key: string) {
                        if (key === shownKey)
                            return
                        shownKey = key
                        if (key === "home") {
                            setSource("DashboardView.qml", { app: mainView.app })
                        } else if (key === "library") {
                            setSource("LibraryView.qml", { app: mainView.app, toolbarHost: toolbarSlot })
                        } else if (key === "stats") {
                            setSource("StatsView.qml", { app: mainView.app })
                        } else if (key === "quiz") {
                            setSource("") // Practice has a loader of its own
                        } else if (key === "bank") {
                            setSource("BankView.qml", { app: mainView.app })
                        } else if (key === "admin") {
                            setSource("AdminView.qml", { app: mainView.app, toolbarHost: toolbarSlot })
                        }
                    }
                    Component.onCompleted: follow(mainView.root.selection)
                    Connections {
                        target: mainView.root
                        function onSelectionChanged() { screen.follow(mainView.root.selection) }
                    }
                    Connections {
                        target: screen.item
                        ignoreUnknownSignals: true
                        function onCaptureRequested() { mainView.root.capture() }
                    }
                }

                // Practice lives on while it builds a quiz or shows one, so leaving it does not
                // abandon the build; a quiz that arrives meanwhile brings the student back to it.
                Loader {
                    id: practice
                    objectName: "practiceLoader"
                    anchors.fill: parent
                    property bool keep: false
                    readonly property QuizBuilderController builder: item ? (item as QuizBuilderView).builder : null
                    readonly property bool wanted: mainView.root.selection === "quiz" || keep
                    visible: mainView.root.selection === "quiz"
                    onWantedChanged: follow()
                    Component.onCompleted: follow()
                    function follow() {
                        if (wanted && !item)
                            setSource("QuizBuilderView.qml", { app: mainView.app, sheetHost: sheetLayer })
                        else if (!wanted && item)
                            setSource("")
                    }
                    // Deferred: a build ends by clearing `building` just before the quiz opens.
                    function settle() {
                        keep = builder !== null && (builder.building || builder.activeQuiz !== null)
                    }
                    Timer {
                        id: settleLater
                        interval: 0
                        onTriggered: practice.settle()
                    }
                    Connections {
                        target: practice.builder
                        function onBuildingChanged() {
                            if (practice.builder.building)
                                practice.keep = true
                            else
                                settleLater.restart()
                        }
                        function onActiveQuizChanged() {
                            if (practice.builder.activeQuiz && mainView.root.selection !== "quiz")
                                mainView.root.selection = "quiz"
                            settleLater.restart()
                        }
                    }
                }
                }
            }
        }
    }

    // Sheets of the screens (the active quiz) lie over the whole window, under a capture.
    Item {
        id: sheetLayer
        anchors.fill: parent
        enabled: mainView.root.pendingCaptureId === "" && !mainView.root.clipboardError
    }

    // A new capture id makes a fresh sheet; closing clears it.
    Repeater {
        model: mainView.root.pendingCaptureId !== "" ? [mainView.root.pendingCaptureId] : []
        delegate: CaptureQuestionView {
            required property string modelData
            app: mainView.app
            captureId: modelData
            imageData: mainView.root.pendingImage
            anchors.fill: parent
            onClosed: mainView.root.closeCapture(captureId)
        }
    }

    ClipboardAlert {
        visible: mainView.root.clipboardError
        onClosed: mainView.root.dismissClipboardAlert()
    }
}
