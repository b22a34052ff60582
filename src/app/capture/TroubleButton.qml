import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// One choice of the trouble row: symbol over title, tinted while selected.
Button {
    id: control
    property string title
    property string symbol
    property int level
    property int selected: 0
    property color tint: TroubleLevels.color(level)
    signal chosen(int level)

    SystemPalette { id: pal }

    readonly property bool isSelected: selected === level

    text: title
    Accessible.name: title
    Accessible.checkable: true
    Accessible.checked: isSelected
    // Checked as a button too: Qt Quick Controls announce the button's own state, not the one above.
    checkable: true
    checked: isSelected
    focusPolicy: Qt.StrongFocus
    implicitHeight: Math.max(58, contentItem.implicitHeight + topPadding + bottomPadding)
    onClicked: {
        chosen(level)
        checked = Qt.binding(() => control.isSelected)
    }

    contentItem: ColumnLayout {
        spacing: 7
        SymbolIcon {
            Layout.alignment: Qt.AlignHCenter
            name: control.symbol
            size: 18
            color: control.isSelected ? control.label : pal.buttonText
        }
        Label {
            Layout.fillWidth: true
            text: control.title
            font.pixelSize: 11
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: control.isSelected ? control.label : pal.buttonText
        }
    }

    // The tinted face as drawn, and the shade of the tint that reads on it.
    readonly property color face: Qt.tint(pal.window, Qt.rgba(tint.r, tint.g, tint.b, 0.2))
    readonly property color label: TavilTheme.text(tint, face)

    background: Rectangle {
        radius: 14
        color: control.isSelected ? control.face
                                  : Qt.rgba(pal.button.r, pal.button.g, pal.button.b, control.down ? 0.95 : 0.7)
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? pal.highlight
                                          : (control.isSelected ? control.tint
                                                                : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.12))
    }
}
