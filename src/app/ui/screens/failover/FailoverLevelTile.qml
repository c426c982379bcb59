import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// One level: status badge, title, time and its one action; then the tested
// address and the message. A level marked broken is tinted red.
Rectangle {
    id: tile
    property var result: ({})
    signal breakRequested()
    signal restoreRequested()
    // By status: ok, failed, skipped.
    readonly property var looks: [
        { fill: "#DCFCE7", text: "#15803D" },
        { fill: "#FEE2E2", text: "#DC2626" },
        { fill: "#F1F5F9", text: "#64748B" }
    ]
    readonly property var look: looks[tile.result.status || 0]

    implicitHeight: column.implicitHeight + 20
    radius: 12
    color: tile.result.marked ? "#FEF2F2" : "#F8FAFC"
    border.width: 1
    border.color: tile.result.marked ? "#FCA5A5" : Theme.border

    ColumnLayout {
        id: column
        x: 12
        y: 10
        width: tile.width - 24
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                implicitWidth: badgeText.implicitWidth + 12
                implicitHeight: 20
                radius: 6
                color: tile.look.fill
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: tile.result.badge || ""
                    font.pixelSize: 10
                    font.weight: Font.Bold
                    color: tile.look.text
                }
            }
            Text {
                Layout.fillWidth: true
                text: tile.result.title || ""
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.text
                elide: Text.ElideRight
            }
            Text {
                visible: (tile.result.elapsed || "").length > 0
                text: tile.result.elapsed || ""
                font.pixelSize: 11
                color: Theme.textMuted
            }
            Button {
                objectName: "tileAction"
                visible: tile.result.action === 1 || tile.result.action === 2
                Layout.preferredHeight: 24
                text: tile.result.action === 1 ? L10n.fixed.failoverRestore : L10n.fixed.failoverBreak
                font.pixelSize: 11
                font.weight: Font.DemiBold
                background: Rectangle {
                    radius: 6
                    color: tile.result.action === 1 ? (parent.down ? "#15803D" : Theme.success)
                                                  : (parent.down ? "#B91C1C" : Theme.danger)
                }
                contentItem: Text {
                    leftPadding: 8
                    rightPadding: 8
                    text: parent.text
                    font: parent.font
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: tile.result.action === 1 ? tile.restoreRequested() : tile.breakRequested()
            }
        }
        Text {
            Layout.fillWidth: true
            text: tile.result.address || ""
            font.family: "monospace"
            font.pixelSize: 11
            color: "#334155"
            elide: Text.ElideRight
        }
        Text {
            Layout.fillWidth: true
            visible: (tile.result.message || "").length > 0
            text: tile.result.message || ""
            font.pixelSize: 11
            color: tile.result.status === 1 ? Theme.danger : Theme.textMuted
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }
}
