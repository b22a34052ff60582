pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The shared question bank: search by meaning as you type, cards with the
// community's figures, and a detail sheet with the question's image.
FocusScope {
    id: view
    required property AppContext app

    SystemPalette { id: pal }
    readonly property color secondary: TavilTheme.secondary(pal.text, pal.window)

    BankController {
        id: bank
        app: view.app
    }
    // The search field takes the focus when the screen opens.
    Component.onCompleted: {
        searchField.forceActiveFocus()
        bank.appear()
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        // The page's margin at the end of scrolling too.
        contentHeight: page.implicitHeight + 60
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: page
            x: 30
            y: 30
            width: scroll.availableWidth - 60
            spacing: 22

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Label {
                    Layout.fillWidth: true
                    text: "Global Question Bank"
                    font.pixelSize: 36
                    font.bold: true
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.Heading
                }
                Label {
                    Layout.fillWidth: true
                    text: "Search by meaning and compare how difficult questions feel across the Lernox community."
                    font.pixelSize: 16
                    color: view.secondary
                    wrapMode: Text.WordWrap
                }
            }

            TextField {
                id: searchField
                Layout.fillWidth: true
                focus: true
                font.pixelSize: 16
                leftPadding: 12
                rightPadding: 12
                placeholderText: "Search topics, skills, or a natural-language request"
                Accessible.name: "Search the question bank"
                text: bank.search
                onTextEdited: bank.search = text
                Keys.onDownPressed: cards.enter()
                background: Rectangle {
                    implicitHeight: 38
                    radius: 8
                    color: pal.base
                    border.width: searchField.activeFocus ? 2 : 1
                    border.color: searchField.activeFocus ? pal.highlight
                                                          : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.2)
                }
            }

            RowLayout {
                visible: bank.loading
                spacing: 10
                BusyIndicator {
                    running: bank.loading
                    implicitWidth: 22
                    implicitHeight: 22
                }
                Label {
                    text: "Searching the question bank…"
                    color: view.secondary
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: bank.errorMessage !== ""
                spacing: 8
                SymbolIcon {
                    Layout.alignment: Qt.AlignTop
                    name: "exclamationmark.triangle.fill"
                    size: 16
                    color: TavilTheme.text(TavilTheme.warm, pal.window)
                }
                Label {
                    Layout.fillWidth: true
                    text: bank.errorMessage
                    color: TavilTheme.text(TavilTheme.warm, pal.window)
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.AlertMessage
                }
                GlassButton {
                    Layout.alignment: Qt.AlignTop
                    symbol: "arrow.clockwise"
                    text: "Try again"
                    onClicked: bank.retry()
                }
            }

            // Adaptive columns of at least 270, 14 apart; arrow keys move between cards,
            // Return opens the one the keyboard is on.
            GridLayout {
                id: cards
                Layout.fillWidth: true
                columns: Math.max(1, Math.floor((page.width + columnSpacing) / (270 + columnSpacing)))
                columnSpacing: 14
                rowSpacing: 14
                activeFocusOnTab: true
                Accessible.role: Accessible.List
                Accessible.name: "Questions of the bank"

                function enter() {
                    if (repeater.count === 0)
                        return
                    if (bank.currentIndex < 0)
                        bank.currentIndex = 0
                    forceActiveFocus()
                }
                onActiveFocusChanged: {
                    if (activeFocus && bank.currentIndex < 0 && repeater.count > 0)
                        bank.currentIndex = 0
                }
                Keys.onLeftPressed: bank.moveCurrent(-1)
                Keys.onRightPressed: bank.moveCurrent(1)
                Keys.onDownPressed: bank.moveCurrent(cards.columns)
                Keys.onUpPressed: {
                    if (!bank.moveCurrent(-cards.columns))
                        searchField.forceActiveFocus()
                }
                Keys.onReturnPressed: bank.select(bank.currentIndex)
                Keys.onEnterPressed: bank.select(bank.currentIndex)

                Repeater {
                    id: repeater
                    model: bank.questions
                    delegate: AbstractButton {
                        id: card
                        required property int index
                        required property string topic
                        required property string question
                        required property string levelText
                        required property string attemptsText
                        required property string rateText
                        readonly property bool current: cards.activeFocus && bank.currentIndex === card.index

                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumWidth: 270
                        Layout.preferredWidth: 270
                        Layout.minimumHeight: 150 + 2 * padding
                        padding: 20
                        focusPolicy: Qt.NoFocus
                        hoverEnabled: true
                        Accessible.role: Accessible.Button
                        Accessible.name: card.topic + ", " + card.levelText + ". " + card.question
                        onClicked: {
                            bank.currentIndex = card.index
                            bank.select(card.index)
                        }
                        // Keeps the keyboard's card in view.
                        onCurrentChanged: {
                            if (!current)
                                return
                            const flick = scroll.contentItem as Flickable
                            const top = card.mapToItem(page, 0, 0).y + page.y
                            if (top < flick.contentY)
                                flick.contentY = top - 14
                            else if (top + card.height > flick.contentY + flick.height)
                                flick.contentY = Math.min(top + card.height + 30 - flick.height,
                                                          flick.contentHeight - flick.height)
                        }

                        background: Rectangle {
                            radius: 24
                            color: Qt.rgba(pal.base.r, pal.base.g, pal.base.b, card.hovered ? 0.8 : 0.62)
                            border.width: card.current ? 2 : 1
                            border.color: card.current ? pal.highlight
                                                       : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.08)
                        }

                        contentItem: ColumnLayout {
                            spacing: 12
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                SymbolIcon {
                                    name: "function"
                                    size: 15
                                    color: pal.text
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: card.topic
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                                Label {
                                    text: card.levelText
                                    font.pixelSize: 11
                                    font.bold: true
                                    leftPadding: 9
                                    rightPadding: 9
                                    topPadding: 5
                                    bottomPadding: 5
                                    background: Rectangle {
                                        radius: height / 2
                                        color: Qt.rgba(TavilTheme.warm.r, TavilTheme.warm.g, TavilTheme.warm.b, 0.16)
                                    }
                                }
                            }
                            Label {
                                Layout.fillWidth: true
                                text: card.question
                                font.pixelSize: 13
                                wrapMode: Text.Wrap
                                maximumLineCount: 4
                                elide: Text.ElideRight
                            }
                            Item { Layout.fillHeight: true }
                            Rectangle {
                                Layout.fillWidth: true
                                implicitHeight: 1
                                color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.12)
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                SymbolIcon {
                                    name: "person.2"
                                    size: 13
                                    color: view.secondary
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: card.attemptsText
                                    font.pixelSize: 11
                                    color: view.secondary
                                }
                                Label {
                                    text: card.rateText
                                    font.pixelSize: 11
                                    color: view.secondary
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The detail sheet; the controller makes a fresh detail for each opening.
    BankQuestionSheet {
        detail: bank.detail
        onClosed: {
            bank.closeDetail()
            cards.enter()
        }
    }
}
