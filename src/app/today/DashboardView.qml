pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The home screen: greeting, the capture card, today's figures, the six newest
// questions, and the study session with its sheet.
Item {
    id: view
    required property AppContext app
    readonly property alias controller: dashboard
    // "Paste from Clipboard": the window's capture routine.
    signal captureRequested()

    DashboardController {
        id: dashboard
        app: view.app
    }

    SystemPalette { id: pal }
    readonly property color secondary: TavilTheme.secondary(pal.text, pal.window)
    readonly property color tertiary: TavilTheme.tertiary(pal.text, pal.window)

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        // The column's margin of 36 at the end of scrolling as at its start.
        contentHeight: column.implicitHeight + 72

        ColumnLayout {
            id: column
            x: 36
            y: 36
            width: Math.min(scroll.availableWidth - 72, 1040)
            spacing: 30

            // 1. Greeting
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 0
                spacing: 12
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    spacing: 6
                    Label {
                        text: "Today"
                        font.pixelSize: 40
                        font.bold: true
                        Accessible.role: Accessible.Heading
                    }
                    Label {
                        text: dashboard.greetingSubtitle
                        font.pixelSize: 20
                        color: view.secondary
                    }
                }
                Item { Layout.fillWidth: true }
                GlassButton {
                    Layout.alignment: Qt.AlignTop
                    Layout.maximumWidth: 300
                    visible: dashboard.sessionActive
                    tint: TavilTheme.mint
                    symbol: "bolt.fill"
                    text: dashboard.sessionContext
                    Accessible.name: "Study session: " + dashboard.sessionContext
                    onClicked: dashboard.editingSession = true
                }
            }

            // 2. Capture card
            GlassCard {
                Layout.fillWidth: true
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 4
                    spacing: 24
                    Rectangle {
                        Layout.alignment: Qt.AlignVCenter
                        implicitWidth: 72
                        implicitHeight: 72
                        radius: 36
                        color: Qt.rgba(TavilTheme.accent.r, TavilTheme.accent.g, TavilTheme.accent.b, 0.16)
                        SymbolIcon {
                            anchors.centerIn: parent
                            name: "viewfinder"
                            size: 31
                            font.weight: Font.DemiBold
                            color: TavilTheme.text(TavilTheme.accent, Qt.tint(pal.window, Qt.rgba(TavilTheme.accent.r, TavilTheme.accent.g, TavilTheme.accent.b, 0.16)))
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Label {
                            text: "Paste a question"
                            font.pixelSize: 22
                            font.bold: true
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "Copy any question image. Lernox adds it, starts the timer, and organises it with AI."
                            color: view.secondary
                            wrapMode: Text.WordWrap
                        }
                    }
                    ColumnLayout {
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 8
                        ProminentButton {
                            Layout.alignment: Qt.AlignRight
                            large: true
                            symbol: "doc.on.clipboard.fill"
                            text: "Paste from Clipboard"
                            onClicked: view.captureRequested()
                        }
                        Label {
                            Layout.alignment: Qt.AlignRight
                            text: dashboard.captureHint
                            font.pixelSize: 12
                            color: view.tertiary
                        }
                    }
                }
            }

            // 3. Figures
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                spacing: 12
                CleanMetric {
                    value: dashboard.todayCountText
                    label: "Questions today"
                }
                Rectangle {
                    implicitWidth: 1
                    implicitHeight: 32
                    color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.15)
                }
                CleanMetric {
                    value: dashboard.timeFocused
                    label: "Time focused"
                }
                Rectangle {
                    implicitWidth: 1
                    implicitHeight: 32
                    color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.15)
                }
                CleanMetric {
                    value: dashboard.readyToRevisit
                    label: "Ready to revisit"
                }
                Item { Layout.fillWidth: true }
                GlassButton {
                    visible: !dashboard.sessionActive
                    symbol: "bolt"
                    text: "Set study context"
                    onClicked: dashboard.editingSession = true
                }
            }

            // 4. Recent header
            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: "Recent"
                    font.pixelSize: 22
                    font.bold: true
                    Accessible.role: Accessible.Heading
                }
                Item { Layout.fillWidth: true }
                Label {
                    visible: dashboard.totalCount > 0
                    text: dashboard.totalText
                    color: view.secondary
                }
            }

            // 5. Recent questions: as many columns of at least 260 as fit, 14 apart.
            GridLayout {
                id: recentGrid
                Accessible.role: Accessible.List
                Accessible.name: "Recent questions"
                Layout.fillWidth: true
                visible: dashboard.totalCount > 0
                columns: Math.max(1, Math.floor((column.width + 14) / (260 + 14)))
                columnSpacing: 14
                rowSpacing: 14
                Repeater {
                    model: dashboard.recent
                    delegate: QuestionTile {
                        required property string accessibleName
                        required topic
                        required subtitle
                        required troubleSymbol
                        required troubleWarm
                        required durationText
                        required relativeTime
                        required pending
                        required thumbnail
                        Layout.preferredWidth: Math.floor((column.width - (recentGrid.columns - 1) * 14) / recentGrid.columns)
                        Accessible.role: Accessible.ListItem
                        Accessible.name: accessibleName
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: column.width
                Layout.topMargin: 38
                Layout.bottomMargin: 38
                visible: dashboard.totalCount === 0
                spacing: 10
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "square.stack.3d.up.slash"
                    size: 30
                    font.weight: Font.Light
                    color: view.tertiary
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "No questions yet"
                    font.pixelSize: 15
                    font.bold: true
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Your recently captured questions will appear here."
                    color: view.secondary
                }
            }
        }
    }

    // Both session buttons open the sheet; closing it by any means clears the flag.
    SessionSetupView {
        id: sessionSheet
        app: view.app
        onClosed: dashboard.editingSession = false
    }
    Connections {
        target: dashboard
        function onEditingSessionChanged() {
            if (dashboard.editingSession)
                sessionSheet.open()
        }
    }
}
