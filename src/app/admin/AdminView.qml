pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The admin dashboard: four headline figures, recent moderation, flagged accounts and
// all users, read-only. Loads when it appears; F5, Ctrl+R or Refresh load it again.
FocusScope {
    id: view
    required property AppContext app
    // Where the Refresh button goes: the window's toolbar, when there is one.
    property Item toolbarHost: null

    SystemPalette { id: pal }
    readonly property color secondary: TavilTheme.secondary(pal.text, pal.window)
    readonly property color tertiary: TavilTheme.tertiary(pal.text, pal.window)
    readonly property color divider: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.12)

    AdminController {
        id: admin
        app: view.app
    }
    Component.onCompleted: admin.load()

    Shortcut {
        sequences: ["F5", "Ctrl+R"]
        onActivated: admin.load()
    }

    GlassButton {
        parent: view.toolbarHost ?? view
        visible: view.toolbarHost !== null
        symbol: "arrow.clockwise"
        text: "Refresh"
        busy: admin.loading
        Accessible.name: "Refresh the admin data"
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: "Refresh (F5 or Ctrl+R)"
        onClicked: admin.load()
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: view.divider
    }
    component ListHeading: Label {
        font.pixelSize: 19
        font.bold: true
        Accessible.role: Accessible.Heading
    }
    component EmptyText: Label {
        color: view.secondary
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            x: 30
            width: scroll.availableWidth - 60
            spacing: 22

            Item { implicitHeight: 8 } // with the spacing, 30 above the heading

            Label {
                Layout.fillWidth: true
                text: "Admin"
                font.pixelSize: 36
                font.bold: true
                Accessible.role: Accessible.Heading
            }

            RowLayout {
                visible: admin.showsProgress
                spacing: 10
                BusyIndicator {
                    running: admin.showsProgress
                    implicitWidth: 22
                    implicitHeight: 22
                }
                Label {
                    text: "Loading protected admin data…"
                    color: view.secondary
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: admin.errorMessage !== ""
                spacing: 8
                SymbolIcon {
                    Layout.alignment: Qt.AlignTop
                    name: "lock.trianglebadge.exclamationmark"
                    size: 16
                    color: TavilTheme.text(TavilTheme.warm, pal.window)
                }
                Label {
                    Layout.fillWidth: true
                    text: admin.errorMessage
                    color: TavilTheme.text(TavilTheme.warm, pal.window)
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.AlertMessage
                }
            }

            // The overview block.
            RowLayout {
                Layout.fillWidth: true
                visible: admin.hasOverview
                spacing: 12
                Repeater {
                    model: admin.metrics
                    delegate: GlassCard {
                        id: metric
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1 // equal shares of the row
                        Accessible.role: Accessible.StaticText
                        Accessible.name: metric.modelData.label + ": " + metric.modelData.value
                        ColumnLayout {
                            anchors.fill: parent
                            spacing: 4
                            Label {
                                Layout.fillWidth: true
                                text: metric.modelData.value
                                font.pixelSize: 24
                                font.bold: true
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                text: metric.modelData.label
                                font.pixelSize: 11
                                color: view.secondary
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }

            GlassCard {
                Layout.fillWidth: true
                visible: admin.hasOverview
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 12
                    ListHeading { text: "Recent moderation" }
                    EmptyText {
                        visible: admin.moderation.count === 0
                        text: "No moderated uploads yet."
                    }
                    Repeater {
                        model: admin.moderation
                        delegate: ColumnLayout {
                            id: decision
                            required property string title
                            required property string trailing
                            required property string detail
                            required property string subtitle
                            Layout.fillWidth: true
                            spacing: 12
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 3
                                RowLayout {
                                    Layout.fillWidth: true
                                    Label {
                                        Layout.fillWidth: true
                                        text: decision.title
                                        font.pixelSize: 14
                                        font.weight: Font.DemiBold
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        text: decision.trailing
                                        font.pixelSize: 11
                                        color: view.secondary
                                    }
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: decision.detail
                                    font.pixelSize: 13
                                    wrapMode: Text.WordWrap
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: decision.subtitle
                                    font.pixelSize: 10
                                    color: view.tertiary
                                    elide: Text.ElideRight
                                }
                            }
                            Divider {}
                        }
                    }
                }
            }

            GlassCard {
                Layout.fillWidth: true
                visible: admin.hasOverview
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 10
                    ListHeading { text: "Flagged accounts" }
                    EmptyText {
                        visible: admin.safety.count === 0
                        text: "No account strikes yet."
                    }
                    Repeater {
                        model: admin.safety
                        delegate: ColumnLayout {
                            id: flagged
                            required property string title
                            required property string subtitle
                            required property string trailing
                            required property bool flagged
                            Layout.fillWidth: true
                            spacing: 10
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 12
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 3
                                    Label {
                                        Layout.fillWidth: true
                                        text: flagged.title
                                        font.pixelSize: 14
                                        font.weight: Font.DemiBold
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        text: flagged.subtitle
                                        font.pixelSize: 11
                                        color: view.secondary
                                    }
                                }
                                Label { text: flagged.trailing }
                                RowLayout {
                                    visible: flagged.flagged
                                    spacing: 4
                                    SymbolIcon {
                                        name: "hand.raised.fill"
                                        size: 14
                                        color: TavilTheme.text(TavilTheme.warm, pal.window)
                                    }
                                    Label {
                                        text: "Blocked"
                                        color: TavilTheme.text(TavilTheme.warm, pal.window)
                                    }
                                }
                            }
                            Divider {}
                        }
                    }
                }
            }

            GlassCard {
                Layout.fillWidth: true
                visible: admin.hasOverview
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 10
                    ListHeading { text: "Users" }
                    Repeater {
                        model: admin.users
                        delegate: ColumnLayout {
                            id: user
                            required property string title
                            required property string subtitle
                            required property string trailing
                            required property string symbol
                            required property bool flagged
                            Layout.fillWidth: true
                            spacing: 10
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 12
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 3
                                    Label {
                                        Layout.fillWidth: true
                                        text: user.title
                                        font.pixelSize: 14
                                        font.weight: Font.DemiBold
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: user.subtitle
                                        font.pixelSize: 11
                                        color: view.secondary
                                        elide: Text.ElideRight
                                    }
                                }
                                Label {
                                    text: user.trailing
                                    font.pixelSize: 11
                                }
                                SymbolIcon {
                                    name: user.symbol
                                    size: 17
                                    color: TavilTheme.text(user.flagged ? TavilTheme.mint : TavilTheme.warm, pal.window)
                                    Accessible.ignored: false
                                    Accessible.name: user.flagged ? "Enabled" : "Disabled"
                                }
                            }
                            Divider {}
                        }
                    }
                }
            }

            Item { implicitHeight: 8 }
        }
    }
}
