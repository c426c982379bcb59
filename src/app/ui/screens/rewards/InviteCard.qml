import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// The invitation link on one line with its copy control (a check mark for
// two seconds after copying), or the sign-in hint without a session.
PlainPanel {
    id: card
    property var view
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
        Text {
            Layout.fillWidth: true
            text: L10n.text.inviteRewardTitle2
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.text
            elide: Text.ElideRight
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 36
            radius: 9
            color: "#F1F5F9"
            border.width: 1
            border.color: Theme.border
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 4
                spacing: 6
                Text {
                    objectName: "inviteLink"
                    Layout.fillWidth: true
                    text: card.view.inviteLink
                    font.family: card.view.signedIn ? "monospace" : Theme.fontFamily
                    font.pixelSize: 12
                    color: card.view.signedIn ? Theme.text : Theme.textMuted
                    elide: Text.ElideMiddle
                }
                Rectangle {
                    objectName: "copyButton"
                    visible: card.view.canCopy
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    radius: 7
                    color: copyArea.containsMouse ? "#E0ECFF" : "transparent"
                    Icon {
                        anchors.centerIn: parent
                        text: card.view.copied ? Theme.iconCheck : "\ue14d"
                        size: 17
                        color: card.view.copied ? Theme.success : Theme.primaryDark
                    }
                    MouseArea {
                        id: copyArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: card.view.copyInvite()
                    }
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: L10n.text.inviteRewardNote
            font.pixelSize: 11
            color: Theme.textMuted
            wrapMode: Text.Wrap
        }
    }
}
