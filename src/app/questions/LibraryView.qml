pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The question library: every question as a tile in an adaptive grid, narrowed by the
// search field and "Trouble only" of the toolbar; Re-analyse and Delete on each tile.
Item {
    id: view
    required property AppContext app
    // The window's toolbar, where the search field and the switch go.
    property Item toolbarHost: null
    readonly property alias controller: library

    LibraryController {
        id: library
        app: view.app
    }

    SystemPalette { id: pal }

    RowLayout {
            parent: view.toolbarHost ?? view
            visible: view.toolbarHost !== null
            spacing: 8
            TextField {
                id: searchField
                Layout.preferredWidth: 280
                placeholderText: "Search topics, notes and questions"
                Accessible.name: "Search topics, notes and questions"
                leftPadding: 30
                text: library.search
                onTextEdited: library.search = text
                Keys.onDownPressed: grid.forceActiveFocus()
                background: Rectangle {
                    implicitHeight: 30
                    radius: height / 2
                    color: Qt.rgba(pal.base.r, pal.base.g, pal.base.b, 0.8)
                    border.width: searchField.activeFocus ? 2 : 1
                    border.color: searchField.activeFocus ? pal.highlight
                                                          : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.15)
                }
                SymbolIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    size: 15
                    color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.5)
                }
                Shortcut {
                    sequences: [StandardKey.Find] // qmllint disable unqualified
                    onActivated: searchField.forceActiveFocus()
                }
            }
            GlassButton {
                symbol: "exclamationmark.triangle"
                text: "Trouble only"
                checkable: true
                checked: library.troubleOnly
                tint: checked ? TavilTheme.warm : "transparent"
                Accessible.checkable: true
                Accessible.checked: checked
                onToggled: library.troubleOnly = checked
            }
    }

    EmptyState {
        anchors.fill: parent
        visible: library.storeEmpty
        icon: "square.stack.3d.up.slash"
        title: "No questions yet"
        message: "Copy a question image and capture it to build your library."
    }

    GridView {
        id: grid
        objectName: "questionGrid"
        anchors.fill: parent
        anchors.leftMargin: 28
        // Each cell carries the 16 between columns on its right, the last one too.
        anchors.rightMargin: 28 - 16
        topMargin: 28
        bottomMargin: 28
        visible: !library.storeEmpty
        clip: false
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        // Only tiles on screen exist, so only their images are read.
        cacheBuffer: 0
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: "Questions"
        // The current tile is the controller's: the grid takes it from there and reports its
        // own moves (the arrow keys, rows coming and going) back. Both start with none.
        currentIndex: -1
        onCurrentIndexChanged: library.currentIndex = currentIndex
        Connections {
            target: library
            function onCurrentIndexChanged() { grid.currentIndex = library.currentIndex }
        }
        onActiveFocusChanged: if (activeFocus && library.currentIndex < 0 && count > 0) library.currentIndex = 0

        // As many columns of at least 250 as fit, sharing the width, 16 apart.
        readonly property int columns: Math.max(1, Math.floor(width / (250 + 16)))
        cellWidth: Math.floor(width / columns)
        cellHeight: tileMetrics.implicitHeight + 16

        ScrollBar.vertical: ScrollBar { parent: view; anchors.right: parent.right; anchors.top: parent.top; anchors.bottom: parent.bottom }

        QuestionTile { id: tileMetrics; visible: false; width: 250 }

        model: library.questions
        delegate: QuestionTile {
            id: tile
            required property int index
            required property string questionId
            required property string accessibleName
            required topic
            required subtitle
            required troubleSymbol
            required troubleWarm
            required durationText
            required relativeTime
            required pending
            required thumbnail
            required failed
            retryable: true
            onRetryRequested: library.reanalyse(questionId)

            width: grid.cellWidth - 16
            height: grid.cellHeight - 16
            // Still marked while its menu has the keys: the menu acts on this tile.
            current: (grid.activeFocus || menu.visible) && GridView.isCurrentItem
            Accessible.role: Accessible.ListItem
            Accessible.name: accessibleName
            Accessible.selected: GridView.isCurrentItem

            // Under the tile's content, so that its "Try again" gets its own clicks.
            MouseArea {
                anchors.fill: parent
                z: -1
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onClicked: (mouse) => {
                    library.currentIndex = tile.index
                    grid.forceActiveFocus()
                    if (mouse.button === Qt.RightButton)
                        menu.openFor(tile, tile.questionId, mouse.x, mouse.y)
                }
                onPressAndHold: (mouse) => {
                    library.currentIndex = tile.index
                    menu.openFor(tile, tile.questionId, mouse.x, mouse.y)
                }
            }
        }

        // Deleting takes the menu: Delete opens it on "Delete", and Return confirms. One key
        // alone never throws a question away.
        Keys.onPressed: (event) => {
            const menuKey = event.key === Qt.Key_Menu
                || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))
            const deleteKey = event.key === Qt.Key_Delete
            if ((menuKey || deleteKey) && currentItem) {
                menu.openFor(currentItem, library.idAt(library.currentIndex), currentItem.width / 2,
                             currentItem.height / 2)
                if (deleteKey)
                    menu.currentIndex = 1
                event.accepted = true
            }
        }
    }

    // The context menu of one tile: it acts on the question it was opened on, whatever the grid
    // does meanwhile.
    Menu {
        id: menu
        property string questionId
        // Hung on the grid's content, not the tile: a delegate the grid lets go of (a row
        // removed or moved out of sight) would take an open menu down with it.
        function openFor(tile: Item, id: string, x: real, y: real) {
            questionId = id
            const at = tile.mapToItem(grid.contentItem, x, y)
            popup(grid.contentItem, at.x, at.y)
        }
        // The keys go back to the grid, so that the next tile can be reached and acted on.
        onClosed: grid.forceActiveFocus()
        MenuItem {
            text: "Re-analyse"
            contentItem: RowLayout {
                spacing: 8
                SymbolIcon { name: "sparkles"; size: 15; color: pal.text }
                Label { text: "Re-analyse"; Layout.fillWidth: true }
            }
            onTriggered: library.reanalyse(menu.questionId)
        }
        MenuItem {
            id: deleteItem
            text: "Delete"
            // Red text reads on the menu; highlighted (as the Delete key opens it) the item turns
            // red itself with white text, which reads where the highlight blue would not.
            readonly property color ink: highlighted ? "white" : TavilTheme.text(view.destructive, pal.window)
            background: Rectangle {
                implicitWidth: 200
                implicitHeight: 20
                color: "#b3261e"
                visible: deleteItem.down || deleteItem.highlighted
            }
            contentItem: RowLayout {
                spacing: 8
                SymbolIcon { name: "trash"; size: 15; color: deleteItem.ink }
                Label { text: "Delete"; color: deleteItem.ink; Layout.fillWidth: true }
            }
            onTriggered: library.remove(menu.questionId)
        }
    }
    readonly property color destructive: "#d93a2b"
}
