import QtQuick
import Miraxo.Ui

// A rounded button that is filled with the accent colour when `highlighted`.
Rectangle {
    id: choice
    property string text
    property bool highlighted: false
    signal clicked()
    implicitHeight: 36
    implicitWidth: label.implicitWidth + 28
    radius: 11
    color: highlighted ? Theme.primary : area.containsMouse ? "#EEF4FD" : "#F7FAFE"
    border.width: 1
    border.color: highlighted ? Theme.primary : Theme.borderAccent
    Behavior on color { ColorAnimation { duration: Theme.animationMs } }
    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 16)
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: choice.text
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: choice.highlighted ? "white" : Theme.text
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: choice.clicked()
    }
}
