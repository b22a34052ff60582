pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Lernox

// The four trouble levels in order, "Easy" to "Couldn't do it", 8 apart.
RowLayout {
    id: row
    property int selected: 0
    signal chosen(int level)

    spacing: 8
    Repeater {
        model: TroubleLevels.all
        delegate: TroubleButton {
            required property var modelData
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            title: modelData.title
            symbol: modelData.symbol
            tint: modelData.color
            level: modelData.level
            selected: row.selected
            onChosen: (level) => row.chosen(level)
        }
    }
}
