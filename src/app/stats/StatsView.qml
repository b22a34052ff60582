pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtCharts
import Lernox

// The "Stats" destination: four figures and four charts over the practice statistics.
Item {
    id: view

    required property AppContext app
    readonly property StatsController stats: StatsController {
        app: view.app
    }

    SystemPalette { id: pal }
    // Opaque and shaded to 4.5:1: the charts draw their labels in it, and they did not blend a
    // translucent colour as the other texts do.
    readonly property color secondaryColor: TavilTheme.secondary(pal.text, pal.window)
    readonly property color gridColor: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.1)
    readonly property color axisLineColor: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.25)
    readonly property font axisFont: Qt.font({ pixelSize: 11 })

    // The shared look of every chart: transparent over its card, axes in the palette.
    component StatsChart: ChartView {
        backgroundColor: "transparent"
        plotAreaColor: "transparent"
        antialiasing: true
        legend.visible: false
        legend.labelColor: pal.text
        legend.font: view.axisFont
        margins.top: 6
        margins.bottom: 2
        margins.left: 2
        margins.right: 6
        Accessible.role: Accessible.Chart
    }
    component StatsValueAxis: ChartValueAxis {
        titleColor: view.secondaryColor
        labelsColor: view.secondaryColor
        labelsFont: view.axisFont
        gridLineColor: view.gridColor
        color: view.axisLineColor
        titleFont: view.axisFont
        minorGridVisible: false
    }
    component StatsTopicAxis: BarCategoryAxis {
        labelsColor: view.secondaryColor
        labelsFont: view.axisFont
        gridVisible: false
        color: view.axisLineColor
    }
    component CardTitle: Label {
        font.pixelSize: 17
        font.bold: true
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
    }
    // The value under the pointer, next to it.
    component ChartTip: ToolTip {
        property point at
        x: Math.min(at.x + 14, parent ? parent.width - width : 0)
        y: Math.max(0, at.y - height - 10)
        delay: 0
        timeout: -1
    }
    // Bars drawn over a chart's plot area with rounded corners and a gradient,
    // strongest at the bar's tip (the chart's own bars stay transparent), with the
    // topic names under them: whole and aslant where they would not fit side by side.
    component RoundedBars: Repeater {
        id: bars
        required property ChartView chart
        required property StatsBarListModel barModel
        readonly property real slot: chart.plotArea.width / Math.max(1, barModel.count)
        readonly property bool aslant: chart.width / Math.max(1, barModel.count) < 80
        readonly property real labelRoom: aslant ? 64 : 24
        delegate: Item {
            id: entry
            required property int index
            required property string label
            required property real low
            required property real high
            required property color color
            required property bool negative
            readonly property real centre: bars.chart.x + bars.chart.plotArea.x + bars.slot * (index + 0.5)
            readonly property color faded: Qt.rgba(color.r, color.g, color.b, 0.55)

            Rectangle {
                x: entry.centre - width / 2
                y: bars.chart.y + bars.chart.plotArea.y + bars.chart.plotArea.height * (1 - entry.high)
                width: bars.slot * view.stats.barWidth
                height: Math.max(0, bars.chart.plotArea.height * (entry.high - entry.low))
                radius: Math.min(5, width / 2, height / 2)
                gradient: Gradient {
                    GradientStop { position: 0; color: entry.negative ? entry.faded : entry.color }
                    GradientStop { position: 1; color: entry.negative ? entry.color : entry.faded }
                }
            }
            Label {
                text: entry.label
                font: view.axisFont
                color: view.secondaryColor
                width: bars.aslant ? Math.min(implicitWidth, 96) : bars.slot - 4
                elide: Text.ElideRight
                horizontalAlignment: bars.aslant ? Text.AlignRight : Text.AlignHCenter
                x: bars.aslant ? entry.centre - width + 4 : entry.centre - width / 2
                y: bars.chart.y + bars.chart.plotArea.y + bars.chart.plotArea.height + 6
                rotation: bars.aslant ? -40 : 0
                transformOrigin: Item.TopRight
            }
        }
    }

    EmptyState {
        anchors.fill: parent
        visible: !view.stats.hasQuestions
        icon: "chart.bar.xaxis"
        title: "Stats will appear here"
        message: "Capture and practise a few questions to reveal your patterns."
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        visible: view.stats.hasQuestions
        contentWidth: availableWidth
        // The page's margin at the end of scrolling as at its start.
        contentHeight: page.implicitHeight + 60

        ColumnLayout {
            id: page
            x: 30
            y: 30
            width: scroller.availableWidth - 60
            spacing: 24

            // Headline figures.
            RowLayout {
                id: figureRow
                readonly property real cardWidth: (page.width - 3 * spacing) / 4
                Layout.fillWidth: true
                spacing: 14
                Repeater {
                    model: view.stats.figures
                    delegate: GlassCard {
                        id: figureCard
                        required property string symbol
                        required property string value
                        required property string caption
                        // Equal shares whatever the values' lengths.
                        Layout.preferredWidth: figureRow.cardWidth
                        Layout.maximumWidth: figureRow.cardWidth
                        Layout.minimumWidth: figureRow.cardWidth
                        Accessible.role: Accessible.StaticText
                        Accessible.name: value + " " + caption
                        ColumnLayout {
                            anchors.fill: parent
                            spacing: 10
                            SymbolIcon {
                                name: figureCard.symbol
                                size: 20
                                color: TavilTheme.text(TavilTheme.accent, pal.window)
                            }
                            Label {
                                Layout.fillWidth: true
                                text: figureCard.value
                                font.pixelSize: 25
                                font.bold: true
                                maximumLineCount: 1
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: 18 // 70 % of 25, whole pixels
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                text: figureCard.caption
                                color: view.secondaryColor
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }

            // Every redo against its question's first try, over time.
            GlassCard {
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 8
                    CardTitle { text: "Practice improvement" }
                    Label {
                        Layout.fillWidth: true
                        text: "Each point compares a redo with that question’s first recorded time. Above zero means faster."
                        font.pixelSize: 12
                        color: view.secondaryColor
                        wrapMode: Text.WordWrap
                    }
                    EmptyState {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 220
                        visible: !view.stats.hasAttemptPoints
                        icon: "stopwatch"
                        title: "No redo attempts yet"
                        message: "Complete questions in Practice to see improvement over time."
                    }
                    Item {
                        id: improvementBox
                        Layout.fillWidth: true
                        Layout.preferredHeight: 270
                        visible: view.stats.hasAttemptPoints

                        StatsChart {
                            id: improvementChart
                            objectName: "improvementChart"
                            anchors.fill: parent
                            Accessible.name: "Practice improvement chart"
                            property size drawnSize: Qt.size(0, 0)

                            // Dates as marks on round days (or hours) inside the span of the redos.
                            CategoryAxis {
                                id: dateAxis
                                labelsPosition: CategoryAxis.AxisLabelsPositionOnValue
                                labelsColor: view.secondaryColor
                                labelsFont: view.axisFont
                                gridLineColor: view.gridColor
                                color: view.axisLineColor
                            }
                            StatsValueAxis {
                                id: improvementAxis
                                titleText: "faster than first try (%)"
                            }
                            LineSeries {
                                id: baselineSeries
                                axisX: dateAxis
                                axisY: improvementAxis
                                color: Qt.rgba(pal.text.r, pal.text.g, pal.text.b, 0.6 * 0.35)
                                width: 1
                            }
                            LineSeries {
                                id: gainSeries
                                axisX: dateAxis
                                axisY: improvementAxis
                            }
                            LineSeries {
                                id: lossSeries
                                axisX: dateAxis
                                axisY: improvementAxis
                            }
                            LineSeries {
                                id: outlineSeries
                                axisX: dateAxis
                                axisY: improvementAxis
                                color: pal.base
                                width: 6
                            }
                            LineSeries {
                                id: curveSeries
                                axisX: dateAxis
                                axisY: improvementAxis
                            }

                            function draw() {
                                drawnSize = Qt.size(plotArea.width, plotArea.height)
                                view.stats.drawImprovement(baselineSeries, curveSeries, outlineSeries, gainSeries,
                                                           lossSeries, dateAxis, improvementAxis, drawnSize)
                            }
                            // How many points can be told apart depends on the plot's size.
                            onPlotAreaChanged: {
                                if (Math.abs(plotArea.width - drawnSize.width) > 8
                                        || Math.abs(plotArea.height - drawnSize.height) > 8)
                                    draw()
                            }
                        }

                        HoverHandler {
                            id: improvementHover
                            onPointChanged: improvementBox.updateHit()
                            onHoveredChanged: improvementBox.updateHit()
                        }
                        property var hit: ({ found: false })
                        function updateHit() {
                            if (!improvementHover.hovered) {
                                hit = { found: false }
                                return
                            }
                            const v = improvementChart.mapToValue(improvementHover.point.position, gainSeries)
                            hit = view.stats.improvementPointNear(v, improvementChart.drawnSize)
                        }
                        readonly property point hitPosition: hit.found
                            ? improvementChart.mapToPosition(Qt.point(hit.x, hit.y), gainSeries) : Qt.point(0, 0)
                        Rectangle {
                            visible: improvementBox.hit.found
                            x: improvementBox.hitPosition.x - width / 2
                            y: improvementBox.hitPosition.y - height / 2
                            width: 13
                            height: 13
                            radius: width / 2
                            color: "transparent"
                            border.width: 2
                            border.color: pal.text
                        }
                        ChartTip {
                            visible: improvementBox.hit.found
                            text: improvementBox.hit.found ? improvementBox.hit.text : ""
                            at: improvementBox.hitPosition
                        }
                    }
                }
            }

            // Per topic: first try against practice, and what is still hard.
            RowLayout {
                id: topicRow
                Layout.fillWidth: true
                spacing: 18

                GlassCard {
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: (topicRow.width - topicRow.spacing) / 2
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 8
                        CardTitle { text: "First try vs practice time" }
                        Item {
                            id: firstTryBox
                            Layout.fillWidth: true
                            Layout.preferredHeight: view.stats.firstTryChartHeight

                            StatsChart {
                                id: firstTryChart
                                objectName: "firstTryChart"
                                anchors.fill: parent
                                Accessible.name: "First try vs practice time chart"
                                legend.visible: true
                                legend.alignment: Qt.AlignBottom

                                StatsValueAxis {
                                    id: minutesAxis
                                    titleText: "minutes"
                                }
                                StatsTopicAxis { id: firstTryTopics }
                                HorizontalBarSeries {
                                    id: firstTrySeries
                                    axisX: minutesAxis
                                    axisY: firstTryTopics
                                    barWidth: 0.75
                                    onHovered: (status, index, barset) => {
                                        firstTryTip.text = status ? view.stats.firstTryTip(barset.label, index) : ""
                                    }
                                }
                                function draw() {
                                    view.stats.drawFirstTry(firstTrySeries, firstTryTopics, minutesAxis)
                                }
                            }
                            HoverHandler { id: firstTryHover }
                            ChartTip {
                                id: firstTryTip
                                visible: firstTryHover.hovered && text !== ""
                                at: firstTryHover.point.position
                            }
                        }
                    }
                }

                GlassCard {
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: (topicRow.width - topicRow.spacing) / 2
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 8
                        CardTitle { text: "Current struggle rate" }
                        Item {
                            id: struggleBox
                            Layout.fillWidth: true
                            Layout.preferredHeight: 250

                            StatsChart {
                                id: struggleChart
                                objectName: "struggleChart"
                                anchors.fill: parent
                                Accessible.name: "Current struggle rate chart"

                                margins.bottom: struggleDrawn.labelRoom
                                StatsTopicAxis {
                                    id: struggleTopics
                                    labelsVisible: false
                                }
                                CategoryAxis {
                                    id: rateAxis
                                    labelsPosition: CategoryAxis.AxisLabelsPositionOnValue
                                    labelsColor: view.secondaryColor
                                    labelsFont: view.axisFont
                                    gridLineColor: view.gridColor
                                    color: view.axisLineColor
                                }
                                BarSeries {
                                    id: struggleSeries
                                    axisX: struggleTopics
                                    axisY: rateAxis
                                    barWidth: view.stats.barWidth
                                    onHovered: (status, index) => {
                                        struggleTip.text = status ? view.stats.struggleBars.toolTip(index) : ""
                                    }
                                }
                                function draw() {
                                    view.stats.drawStruggle(struggleSeries, struggleTopics, rateAxis)
                                }
                            }
                            RoundedBars {
                                id: struggleDrawn
                                chart: struggleChart
                                barModel: view.stats.struggleBars
                                model: view.stats.struggleBars
                            }
                            HoverHandler { id: struggleHover }
                            ChartTip {
                                id: struggleTip
                                visible: struggleHover.hovered && text !== ""
                                at: struggleHover.point.position
                            }
                        }
                    }
                }
            }

            // The latest redo of each question against its first try, per topic.
            GlassCard {
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 8
                    CardTitle { text: "Latest improvement by topic" }
                    EmptyState {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 250
                        visible: !view.stats.hasComparisons
                        icon: "chart.line.uptrend.xyaxis"
                        title: "No comparisons yet"
                    }
                    Item {
                        id: latestBox
                        Layout.fillWidth: true
                        Layout.preferredHeight: 250
                        visible: view.stats.hasComparisons

                        StatsChart {
                            id: latestChart
                            objectName: "latestChart"
                            anchors.fill: parent
                            Accessible.name: "Latest improvement by topic chart"

                            margins.bottom: latestDrawn.labelRoom
                            StatsTopicAxis {
                                id: latestTopics
                                labelsVisible: false
                            }
                            StatsValueAxis {
                                id: latestAxis
                                titleText: "% faster"
                            }
                            BarSeries {
                                id: latestSeries
                                axisX: latestTopics
                                axisY: latestAxis
                                barWidth: view.stats.barWidth
                                onHovered: (status, index) => {
                                    latestTip.text = status ? view.stats.improvementBars.toolTip(index) : ""
                                }
                            }
                            function draw() {
                                view.stats.drawLatestImprovement(latestSeries, latestTopics, latestAxis)
                            }
                        }
                        RoundedBars {
                            id: latestDrawn
                            chart: latestChart
                            barModel: view.stats.improvementBars
                            model: view.stats.improvementBars
                        }
                        HoverHandler { id: latestHover }
                        ChartTip {
                            id: latestTip
                            visible: latestHover.hovered && text !== ""
                            at: latestHover.point.position
                        }
                    }
                }
            }
        }
    }

    function drawAll() {
        improvementChart.draw()
        firstTryChart.draw()
        struggleChart.draw()
        latestChart.draw()
    }
    Connections {
        target: view.stats
        function onChanged() { view.drawAll() }
    }
    Component.onCompleted: drawAll()
}
