import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// A device of the account: name (with the delete control), system, last
// activity and id, each cut to one line with the whole text as a tooltip.
Rectangle {
    id: card
    property var device: ({})
    property var texts: ({})
    property bool removingThis: false
    property bool anyRemoving: false
    signal removeClicked()
    implicitHeight: column.implicitHeight + 22
    radius: Theme.radiusPlain
    color: "white"
    border.width: 1
    border.color: Theme.border

    component TipText: Text {
        property string tip: text
        width: parent.width
        elide: Text.ElideRight
        maximumLineCount: 1
        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered && truncated
        ToolTip.text: tip
        ToolTip.delay: 400
    }

    Column {
        id: column
        x: 12
        y: 11
        width: parent.width - 24
        spacing: 3
        Item {
            width: parent.width
            height: 22
            TipText {
                objectName: "deviceName"
                width: parent.width - 28
                anchors.verticalCenter: parent.verticalCenter
                text: card.device.name
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Item {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                Icon {
                    objectName: "deleteIcon"
                    anchors.centerIn: parent
                    visible: !card.removingThis
                    text: "\ue872"
                    size: 17
                    opacity: deleteArea.enabled ? 1 : 0.35
                    color: deleteArea.containsMouse ? Theme.danger : Theme.textFaint
                }
                Spinner {
                    objectName: "deleteSpinner"
                    anchors.centerIn: parent
                    visible: card.removingThis
                    color: Theme.danger
                }
                MouseArea {
                    id: deleteArea
                    objectName: "deleteArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: !card.anyRemoving && !card.device.placeholder
                    cursorShape: Qt.PointingHandCursor
                    onClicked: card.removeClicked()
                }
            }
        }
        TipText {
            text: card.device.system
            font.pixelSize: 11
            color: Theme.textMuted
        }
        Column {
            width: parent.width
            visible: card.device.lastActive !== ""
            Text {
                text: card.texts.lastActive
                font.pixelSize: 10
                color: Theme.textFaint
            }
            TipText {
                text: card.device.lastActive
                font.pixelSize: 11
                color: Theme.textMuted
            }
        }
        Column {
            width: parent.width
            Text {
                text: card.texts.deviceId
                font.pixelSize: 10
                color: Theme.textFaint
            }
            TipText {
                objectName: "deviceId"
                text: card.device.id
                font.pixelSize: 11
                color: Theme.textMuted
            }
        }
    }
}
