import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// One figure of the dashboard with its caption; at least 112 wide, content at the leading edge.
ColumnLayout {
    id: metric
    property string value
    property string label

    spacing: 2
    Layout.minimumWidth: 112
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + value

    SystemPalette { id: pal }

    Label {
        text: metric.value
        font.pixelSize: 17
        font.bold: true
    }
    Label {
        text: metric.label
        font.pixelSize: 12
        color: TavilTheme.secondary(pal.text, pal.window)
    }
}
