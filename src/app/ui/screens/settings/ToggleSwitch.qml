import QtQuick
import Miraxo.Ui

// A switch that shows `checked` as given and asks for the other value when
// clicked; the owner decides (the page state flips it when the change lands).
Rectangle {
    id: track
    property bool checked: false
    signal toggled(bool value)

    implicitWidth: 42
    implicitHeight: 24
    radius: height / 2
    color: checked ? Theme.primary : "#CBD5E1"
    opacity: enabled ? 1 : 0.5
    Behavior on color { ColorAnimation { duration: 150 } }

    Rectangle {
        width: track.height - 4
        height: width
        radius: width / 2
        y: 2
        x: track.checked ? track.width - width - 2 : 2
        color: "white"
        border.width: 1
        border.color: "#1A0F172A"
        Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }
    MouseArea {
        anchors.fill: parent
        enabled: track.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: track.toggled(!track.checked)
    }
}
