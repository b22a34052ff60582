pragma ComponentBehavior: Bound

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
            delegate: PickerSegment {
                required property int index
                required property string modelData
                width: picker.availableWidth / Math.max(1, picker.segments.length)
                height: picker.availableHeight
                text: modelData
                chosen: index === picker.currentIndex
                onClicked: picker.choose(index)
            }
        }
    }
}
