import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lernox

// The detail sheet of one bank question: topic, its image once fetched, the community figures.
Popup {
    id: sheet
    // The open question; null while the sheet is closed.
    property BankQuestionDetailController detail
    onDetailChanged: detail ? open() : close()

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.max(720, Math.min(900, Overlay.overlay ? Overlay.overlay.width - 48 : 720))
    height: Math.max(600, Math.min(760, Overlay.overlay ? Overlay.overlay.height - 48 : 600))
    padding: 24
    closePolicy: Popup.CloseOnEscape
    // Dims the window beneath like the capture sheet.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    SystemPalette { id: pal }
    readonly property bool showsImage: sheet.detail !== null && sheet.detail.hasImage
    readonly property color secondary: TavilTheme.secondary(pal.text, pal.window)

    background: Rectangle {
        radius: 14
        color: pal.window
        border.color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.15)
    }

    contentItem: ColumnLayout {
        spacing: 18
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.detail ? sheet.detail.topic : ""

        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: sheet.detail ? sheet.detail.topic : ""
                font.pixelSize: 19
                font.bold: true
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
            }
            GlassButton {
                text: "Close"
                onClicked: sheet.close()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                visible: !sheet.showsImage && !(sheet.detail && sheet.detail.imageFailed)
                running: visible
                Accessible.name: "Loading the question image"
            }
            // A fetch that failed says so, with a way to try again, rather than spinning on.
            ColumnLayout {
                objectName: "imageFailure"
                anchors.centerIn: parent
                visible: sheet.detail !== null && sheet.detail.imageFailed
                spacing: 12
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "photo"
                    size: 36
                    color: TavilTheme.secondary(pal.text, pal.window)
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "The question image could not be loaded."
                    Accessible.role: Accessible.AlertMessage
                }
                GlassButton {
                    Layout.alignment: Qt.AlignHCenter
                    symbol: "arrow.clockwise"
                    text: "Try again"
                    onClicked: sheet.detail.fetchImage()
                }
            }
            Rectangle {
                anchors.fill: parent
                visible: sheet.showsImage
                radius: 18
                color: "white"
                Image {
                    anchors.fill: parent
                    anchors.margins: 12
                    source: sheet.detail ? sheet.detail.imageUrl : ""
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    smooth: true
                    mipmap: true
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Question image"
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SymbolIcon {
                name: "chart.bar.fill"
                size: 15
                color: sheet.secondary
            }
            Label {
                Layout.fillWidth: true
                text: sheet.detail ? sheet.detail.levelText : ""
                color: sheet.secondary
            }
            SymbolIcon {
                visible: sheet.detail !== null && sheet.detail.durationText !== ""
                name: "timer"
                size: 15
                color: sheet.secondary
            }
            Label {
                visible: sheet.detail !== null && sheet.detail.durationText !== ""
                text: sheet.detail ? sheet.detail.durationText : ""
                color: sheet.secondary
            }
            Label {
                Layout.leftMargin: 8
                visible: sheet.detail !== null && sheet.detail.rateText !== ""
                text: sheet.detail ? sheet.detail.rateText : ""
                color: sheet.secondary
            }
        }
    }
}
