import QtQuick
import Miraxo.Ui

// The services screens' button: filled (primary) or outlined, with a
// spinner in place of the text while `busy`.
Rectangle {
    id: button
    property string text
    property string icon
    property bool primary: true
    property bool busy: false
    property int fontSize: 13
    signal clicked()

    implicitWidth: Math.max(76, content.implicitWidth + 28)
    implicitHeight: 34
    radius: height / 2
    opacity: enabled || busy ? 1 : 0.45
    color: primary ? (area.pressed ? Theme.primaryDark : area.containsMouse ? "#2563EB" : Theme.primary)
                   : (area.containsMouse ? "#EFF6FF" : "white")
    border.width: primary ? 0 : 1
    border.color: Theme.borderAccent

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        visible: !button.busy
        Icon {
            visible: button.icon !== ""
            text: button.icon
            size: button.fontSize + 3
            color: label.color
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            text: button.text
            font.pixelSize: button.fontSize
            font.weight: Font.DemiBold
            color: button.primary ? "white" : Theme.primaryDark
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Spinner {
        anchors.centerIn: parent
        visible: button.busy
        color: button.primary ? "white" : Theme.primary
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.enabled && !button.busy
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
