import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// One start-up check: a coloured bar, the status icon, label and detail, and
// the status badge.
Rectangle {
    id: row
    // Filled from the check model's roles.
    required property string label
    required property string detail
    required property int status
    required property string badge
    readonly property color tone: Theme.checkColors[status]

    implicitHeight: 52
    radius: 12
    color: "white"
    border.width: 1
    border.color: "#E2E8F0"

    Rectangle {
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 3
        height: parent.height - 20
        radius: 1.5
        color: row.tone
    }

    Item {
        id: statusIcon
        x: 24
        width: 22
        height: 22
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            anchors.centerIn: parent
            width: 16
            height: 16
            radius: 8
            color: "transparent"
            border.width: 2
            border.color: "#CBD5E1"
            visible: row.status === Enums.CheckStatus.Pending
        }
        Spinner {
            anchors.centerIn: parent
            width: 18
            height: 18
            visible: row.status === Enums.CheckStatus.Running
            color: row.tone
        }
        Icon {
            anchors.centerIn: parent
            visible: row.status > Enums.CheckStatus.Running
            size: 20
            color: row.status === Enums.CheckStatus.Skipped ? "#94A3B8" : row.tone
            text: [Theme.iconCheck, Theme.iconWarning, Theme.iconCross, Theme.iconSkipped][Math.max(0, row.status - 2)]
        }
    }

    ColumnLayout {
        anchors.left: statusIcon.right
        anchors.leftMargin: 12
        anchors.right: badgeBox.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            Layout.fillWidth: true
            text: row.label
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.text
            elide: Text.ElideRight
        }
        Text {
            Layout.fillWidth: true
            text: row.detail
            font.pixelSize: 11
            // One line: a long detail (Russian runs long) shrinks a little
            // before it is cut.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 9
            color: Theme.textMuted
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    Rectangle {
        id: badgeBox
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: badgeText.implicitWidth + 16
        width: implicitWidth
        height: 22
        radius: 11
        color: Qt.rgba(row.tone.r, row.tone.g, row.tone.b, 0.12)
        Text {
            id: badgeText
            anchors.centerIn: parent
            text: row.badge
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: row.status === Enums.CheckStatus.Pending || row.status === Enums.CheckStatus.Skipped
                   ? Theme.textMuted : row.tone
        }
    }
}
