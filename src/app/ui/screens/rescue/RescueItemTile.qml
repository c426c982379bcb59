import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// One check: its title and badge, the details (three lines at most) and the
// repair's result when there is one.
Rectangle {
    id: tile
    property string title
    property string badge
    property int tone: 0
    property string details
    property string repairLine
    // By tone: grey, green, red.
    readonly property var looks: [
        { fill: "#F1F5F9", text: "#64748B" },
        { fill: "#DCFCE7", text: "#15803D" },
        { fill: "#FEE2E2", text: "#DC2626" }
    ]
    implicitHeight: column.implicitHeight + 20
    radius: 12
    color: "#F8FAFC"
    border.width: 1
    border.color: Theme.border

    ColumnLayout {
        id: column
        x: 12
        y: 10
        width: tile.width - 24
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: tile.title
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.text
                elide: Text.ElideRight
            }
            Rectangle {
                objectName: "badge"
                implicitWidth: badgeText.implicitWidth + 14
                implicitHeight: 20
                radius: 10
                color: tile.looks[tile.tone].fill
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: tile.badge
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: tile.looks[tile.tone].text
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: tile.details
            font.pixelSize: 11
            color: Theme.textMuted
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
        Text {
            Layout.fillWidth: true
            visible: tile.repairLine.length > 0
            text: tile.repairLine
            font.pixelSize: 11
            color: Theme.accentBlue
            wrapMode: Text.Wrap
        }
    }
}
