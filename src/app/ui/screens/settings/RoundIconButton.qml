import QtQuick
import Miraxo.Ui

// A small round button holding one icon; a spinner replaces it while busy.
Rectangle {
    id: button
    property string icon
    property bool busy: false
    signal clicked()

    implicitWidth: 34
    implicitHeight: 34
    radius: width / 2
    color: area.containsMouse ? "#EFF6FF" : "white"
    border.width: 1
    border.color: Theme.borderAccent
    opacity: enabled || busy ? 1 : 0.45
    Icon {
        anchors.centerIn: parent
        visible: !button.busy
        text: button.icon
        size: 18
        color: Theme.primaryDark
    }
    Spinner {
        anchors.centerIn: parent
        visible: button.busy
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
