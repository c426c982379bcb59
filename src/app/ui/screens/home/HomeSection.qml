import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// The Home section: the connect button with its phase, the summary of
// region and mode, the traffic and protocol chips, and the time left.
Item {
    id: screen
    property HomeDashboardView view: HomeDashboardView { page: App.page }

    GlassPanel {
        anchors.fill: parent
        anchors.margins: 16

        RowLayout {
            id: header
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 20
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4
                Text {
                    text: screen.view.title
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    color: Theme.text
                }
                Text {
                    objectName: "homeSubtitle"
                    Layout.fillWidth: true
                    text: screen.view.subtitle
                    font.pixelSize: 12
                    lineHeight: 1.2
                    color: Theme.textMuted
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
            }
            RemainingTimeCard {
                objectName: "remainingCard"
                Layout.alignment: Qt.AlignTop
                title: screen.view.remainingTitle
                number: screen.view.remainingNumber
                unit: screen.view.remainingUnit
                tone: screen.view.remainingColor
            }
        }

        ColumnLayout {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            anchors.topMargin: 4
            anchors.bottomMargin: 22
            width: parent.width - 40
            spacing: 8
            Item { Layout.fillHeight: true }
            ConnectButton {
                objectName: "connectButton"
                Layout.alignment: Qt.AlignHCenter
                phase: screen.view.phase
                label: screen.view.buttonLabel
                animating: screen.view.animating
                quiet: screen.view.quiet
                onTapped: screen.view.pressConnect()
            }
            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: parent.width
                spacing: 0
                Text {
                    id: summary
                    objectName: "homeSummary"
                    text: screen.view.summary
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: Theme.text
                }
                Text {
                    anchors.baseline: summary.baseline
                    visible: delay.visible
                    text: " · "
                    font.pixelSize: 13
                    color: Theme.textMuted
                }
                Text {
                    id: delay
                    objectName: "homeDelay"
                    anchors.baseline: summary.baseline
                    visible: text !== ""
                    text: screen.view.delayText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: screen.view.delayColor
                }
            }
            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 6
                spacing: 10
                InfoChip {
                    objectName: "trafficChip"
                    icon: "\ue80b"
                    text: screen.view.trafficChip
                }
                InfoChip {
                    objectName: "protocolChip"
                    icon: "\ue32a"
                    text: screen.view.protocolChip
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
