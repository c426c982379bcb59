import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// One log entry: the stored level as a badge, the time, and the message,
// coloured by the level (error, warning, success, anything else).
Rectangle {
    id: card
    property string level
    property string timestamp
    property string message
    property int tone: 4

    // By tone (the level filter's order: all, error, warn, success, info).
    readonly property var looks: [
        { fill: "#EFF6FF", border: "#BFDBFE", accent: "#2563EB" },
        { fill: "#FEF2F2", border: "#FECACA", accent: "#DC2626" },
        { fill: "#FFFBEB", border: "#FDE68A", accent: "#D97706" },
        { fill: "#F0FDF4", border: "#BBF7D0", accent: "#16A34A" },
        { fill: "#EFF6FF", border: "#BFDBFE", accent: "#2563EB" }
    ]
    readonly property var look: looks[Math.max(0, Math.min(4, tone))]

    implicitHeight: column.implicitHeight + 16
    radius: 10
    color: look.fill
    border.width: 1
    border.color: look.border

    ColumnLayout {
        id: column
        x: 10
        y: 8
        width: card.width - 20
        spacing: 4
        RowLayout {
            spacing: 8
            Rectangle {
                implicitWidth: badge.implicitWidth + 10
                implicitHeight: 16
                radius: 4
                color: card.look.accent
                Text {
                    id: badge
                    anchors.centerIn: parent
                    text: card.level
                    font.pixelSize: 9
                    font.weight: Font.Bold
                    color: "white"
                }
            }
            Text {
                Layout.fillWidth: true
                text: card.timestamp
                font.pixelSize: 10
                color: Theme.textMuted
                elide: Text.ElideRight
            }
        }
        TextEdit {
            Layout.fillWidth: true
            text: card.message
            readOnly: true
            selectByMouse: true
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.text
        }
    }
}
