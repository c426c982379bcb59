import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// "My Rewards": one row per successful invitation, or the empty line.
PlainPanel {
    id: card
    property var model
    implicitHeight: body.implicitHeight + 26

    ColumnLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 13
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: L10n.text.myRewardsTitle
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            Text {
                text: L10n.text.inviteSuccessRecord
                font.pixelSize: 11
                color: Theme.textFaint
            }
        }
        Text {
            objectName: "noInvites"
            visible: !card.model || card.model.count === 0
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            horizontalAlignment: Text.AlignHCenter
            text: L10n.text.noInviteRecord
            font.pixelSize: 12
            color: Theme.textMuted
        }
        Repeater {
            model: card.model
            delegate: RowLayout {
                required property string initial
                required property string username
                required property string timeText
                required property string hoursText
                Layout.fillWidth: true
                spacing: 10
                Rectangle {
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 30
                    radius: 15
                    color: "#E0E7FF"
                    Text {
                        anchors.centerIn: parent
                        text: initial
                        font.pixelSize: 13
                        font.weight: Font.Bold
                        color: "#4338CA"
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        Layout.fillWidth: true
                        text: username
                        font.pixelSize: 13
                        color: Theme.text
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        text: timeText
                        font.pixelSize: 11
                        color: Theme.textFaint
                        elide: Text.ElideRight
                    }
                }
                Text {
                    text: hoursText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.success
                }
            }
        }
    }
}
