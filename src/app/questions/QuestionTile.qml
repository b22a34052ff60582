import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The drawing of one question: image, topic with the trouble marker, subtitle, and the
// first try's time with how long ago it was captured. The image is a thumbnail the
// "thumbnail" provider decodes off the interface thread at the tile's size.
Item {
    id: tile
    property string topic
    property string subtitle
    property string troubleSymbol
    property bool troubleWarm: false
    property string durationText
    property string relativeTime
    property bool pending: false
    property string thumbnail
    property bool current: false
    // The last analysis failed; where the screen can run it again (`retryable`), the tile offers it.
    property bool failed: false
    property bool retryable: false
    signal retryRequested()

    implicitWidth: 260
    implicitHeight: 14 + 125 + 12 + header.implicitHeight + 12 + subtitleMetrics.height * 2 + 12 + footer.implicitHeight + 14

    SystemPalette { id: pal }
    FontMetrics {
        id: subtitleMetrics
        font.pixelSize: 13
        readonly property real height: lineSpacing
    }

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: Qt.rgba(pal.base.r, pal.base.g, pal.base.b, 0.62)
        border.width: tile.current ? 2 : 1
        border.color: tile.current ? pal.highlight : Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.08)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        Rectangle {
            id: imageArea
            Layout.fillWidth: true
            Layout.preferredHeight: 125
            radius: 14
            color: Qt.rgba(0, 0, 0, 0.08)

            Image {
                id: picture
                anchors.fill: parent
                anchors.margins: 6
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                // One decoded size for every tile width: resizing the window, or the same
                // question on both screens, never decodes it again.
                sourceSize.width: 512
                sourceSize.height: 113
                source: tile.thumbnail
                // An image that does not decode arrives as a 1 x 1 placeholder.
                readonly property bool decoded: status === Image.Ready && implicitWidth > 1
                visible: decoded
                Accessible.ignored: true
            }
            SymbolIcon {
                anchors.centerIn: parent
                visible: !picture.decoded && picture.status !== Image.Loading
                name: "photo"
                size: 30
                color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.6)
            }
            GlassButton {
                anchors.centerIn: parent
                visible: tile.failed && tile.retryable && !tile.pending
                symbol: "arrow.clockwise"
                text: "Try again"
                // Over the picture: a face of its own.
                faceOpacity: 1
                Accessible.name: "Analyse again: " + tile.topic
                onClicked: tile.retryRequested()
            }
            Rectangle {
                anchors.centerIn: parent
                visible: tile.pending
                width: spinner.implicitWidth + 16
                height: width
                radius: width / 2
                color: Qt.rgba(pal.window.r, pal.window.g, pal.window.b, 0.92)
                border.width: 1
                border.color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.15)
                BusyIndicator {
                    id: spinner
                    anchors.centerIn: parent
                    implicitWidth: 32
                    implicitHeight: 32
                    running: tile.pending
                }
            }
        }

        RowLayout {
            id: header
            Layout.fillWidth: true
            spacing: 6
            Label {
                Layout.fillWidth: true
                text: tile.topic
                font.pixelSize: 15
                font.bold: true
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            SymbolIcon {
                visible: tile.troubleSymbol !== ""
                name: tile.troubleSymbol
                size: 16
                color: tile.troubleWarm ? TavilTheme.text(TavilTheme.warm, pal.window) : TavilTheme.secondary(pal.text, pal.window)
            }
        }

        Label {
            Layout.fillWidth: true
            Layout.preferredHeight: subtitleMetrics.height * 2
            verticalAlignment: Text.AlignTop
            text: tile.subtitle
            font.pixelSize: 13
            color: TavilTheme.secondary(pal.text, pal.window)
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        RowLayout {
            id: footer
            Layout.fillWidth: true
            spacing: 4
            readonly property color tertiary: TavilTheme.tertiary(pal.text, pal.window)
            SymbolIcon {
                name: "timer"
                size: 13
                color: footer.tertiary
            }
            Label {
                text: tile.durationText
                font.pixelSize: 12
                color: footer.tertiary
            }
            Item { Layout.fillWidth: true }
            Label {
                text: tile.relativeTime
                font.pixelSize: 12
                color: footer.tertiary
            }
        }
    }
}
