import QtQuick
import QtQuick.Controls

// One segment of a SegmentedPicker: a tab-like choice, filled while chosen. A TabButton,
// so that screen readers hear a tab: Qt Quick Controls replace a role set here.
TabButton {
    id: segment
    property bool chosen: false

    SystemPalette { id: pal }

    focusPolicy: Qt.NoFocus
    checkable: false
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selected: chosen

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
