import QtQuick
import Miraxo.Ui

// The bottom notice: one at a time, replaced at once by a newer one, shown
// for 2600 ms. Place it in the page it belongs to; call show() per notice.
Item {
    id: host
    property int type: Enums.NoticeType.Info
    property string title
    property string message
    readonly property bool showing: card.visible
    readonly property var look: Theme.noticeLooks[type]

    function show(noticeType, noticeTitle, noticeMessage) {
        type = noticeType
        title = noticeTitle
        message = noticeMessage
        card.visible = true
        hideTimer.restart()
    }
    function hide() {
        hideTimer.stop()
        card.visible = false
    }

    anchors.fill: parent

    Timer {
        id: hideTimer
        interval: 2600
        onTriggered: card.visible = false
    }

    Item {
        id: card
        objectName: "noticeCard"
        visible: false
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 18
        height: Math.max(56, textColumn.implicitHeight + 28)

        SoftShadow {
            anchors.fill: parent
            radius: Theme.radiusNotice
            layers: 3
            spread: 6
            strength: 0.08
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusNotice
            color: host.look.background
            Rectangle {
                x: 0
                width: 4
                height: parent.height
                radius: 2
                color: host.look.accent
            }
            Icon {
                id: icon
                x: 18
                y: 14
                text: host.look.icon
                size: 20
                color: host.look.accent
            }
            Column {
                id: textColumn
                anchors.left: icon.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.rightMargin: 16
                y: 14
                spacing: 7
                Text {
                    objectName: "noticeTitle"
                    width: parent.width
                    text: host.title
                    font.pixelSize: 14
                    font.weight: Font.Black
                    color: host.look.text
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "noticeMessage"
                    width: parent.width
                    text: host.message
                    font.pixelSize: 12
                    lineHeight: 1.35
                    color: host.look.text
                    wrapMode: Text.Wrap
                    visible: text !== ""
                }
            }
        }
    }
}
