import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// A centred state of the chat body: an icon, a line, an optional hint and
// an optional button.
ColumnLayout {
    id: stateView
    property string icon
    property color iconColor: "#93C5FD"
    property string title
    property string detail
    property string actionText
    signal action()
    width: 320
    spacing: 8
    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        width: 64
        height: 64
        radius: 32
        color: "#F1F5F9"
        Icon {
            anchors.centerIn: parent
            text: stateView.icon
            size: 32
            color: stateView.iconColor
        }
    }
    Text {
        Layout.fillWidth: true
        text: stateView.title
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        visible: stateView.detail.length > 0
        text: stateView.detail
        font.pixelSize: 12
        color: Theme.textMuted
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Button {
        objectName: "stateAction"
        Layout.alignment: Qt.AlignHCenter
        visible: stateView.actionText.length > 0
        text: stateView.actionText
        font.pixelSize: 13
        background: Rectangle { radius: 10; color: parent.down ? Theme.primaryDark : Theme.primary }
        contentItem: Text {
            leftPadding: 10
            rightPadding: 10
            text: parent.text
            font: parent.font
            color: "white"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        onClicked: stateView.action()
    }
}
