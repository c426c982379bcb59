import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// The Reward section: the daily lucky draw with its statistics, the
// invitation link, the invitation statistics and the successful invitations.
Item {
    id: screen
    property var page: App.page
    readonly property var text: L10n.text

    RewardView {
        id: view
        page: screen.page
        active: screen.page !== null && screen.page !== undefined && screen.page.section === Enums.Section.Reward
                && screen.page.surface === Enums.Surface.None
        onTransientMessage: message => toast.show(message)
    }

    Flickable {
        objectName: "rewardScroll"
        anchors.fill: parent
        anchors.margins: 16
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: screen.text.freeMembership
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    color: Theme.text
                    elide: Text.ElideRight
                }
                RoundIconButton {
                    objectName: "refreshButton"
                    icon: "\ue5d5"
                    busy: view.refreshing
                    enabled: !view.refreshing
                    onClicked: view.refresh()
                }
            }
            LuckyDrawCard {
                Layout.fillWidth: true
                view: view
            }
            Text {
                Layout.topMargin: 4
                text: screen.text.inviteRewardTitle
                font.pixelSize: 16
                font.weight: Font.Bold
                color: Theme.text
            }
            InviteCard {
                Layout.fillWidth: true
                view: view
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                StatTile {
                    objectName: "inviteCountTile"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: screen.text.inviteSuccessCount
                    value: view.inviteCountText
                    icon: "\ue7fb"
                }
                StatTile {
                    objectName: "inviteHoursTile"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: screen.text.inviteRewardHours
                    value: view.inviteHoursText
                    icon: "\ue425"
                }
            }
            InvitationList {
                Layout.fillWidth: true
                model: view.invitations
            }
        }
    }
    FloatingMessage {
        id: toast
        objectName: "transientMessage"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
    }
}
