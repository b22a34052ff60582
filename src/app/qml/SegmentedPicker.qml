import QtQuick
import QtQuick.Controls
import Lernox

// A segmented picker: one rounded track with the chosen segment raised on it.
// Tab focuses it as one control; the arrow keys move the choice.
Control {
    id: picker

    property var segments: []
    property int currentIndex: 0
    signal activated(int index)

    function choose(index) {
        if (index < 0 || index >= segments.length || index === currentIndex)
            return
        currentIndex = index
        activated(index)
    }

    SystemPalette { id: pal }

    implicitHeight: 32
    padding: 3
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.PageTabList
    Keys.onLeftPressed: choose(currentIndex - 1)
    Keys.onRightPressed: choose(currentIndex + 1)

    background: Rectangle {
        radius: 9
        color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.07)
        border.width: picker.visualFocus ? 2 : 0
        border.color: pal.highlight
    }

    contentItem: Row {
        Repeater {
            model: picker.segments
            delegate: AbstractButton {
                id: segment
                required property int index
                required property string modelData
                readonly property bool chosen: index === picker.currentIndex
                width: picker.availableWidth / Math.max(1, picker.segments.length)
                height: picker.availableHeight
                focusPolicy: Qt.NoFocus
                text: modelData
                checkable: false
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData
                Accessible.selected: chosen
                onClicked: picker.choose(index)

                background: Rectangle {
                    radius: 7
                    color: segment.chosen ? pal.base : "transparent"
                    border.width: segment.chosen ? 1 : 0
                    border.color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.12)
                }
                contentItem: Label {
                    text: segment.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.weight: segment.chosen ? Font.DemiBold : Font.Normal
                    opacity: segment.chosen ? 1 : (segment.hovered ? 0.9 : 0.7)
                    elide: Text.ElideRight
                }
            }
        }
    }
}
