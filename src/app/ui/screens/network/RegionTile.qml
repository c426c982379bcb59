import QtQuick
import Miraxo.Ui

// A region: its flag (or an empty space of the flag's size) and its name on
// one line, highlighted when selected.
Rectangle {
    id: tile
    property string name
    property string flag
    property bool selected: false
    signal clicked()
    implicitHeight: 38
    radius: 10
    color: selected ? "#EAF2FE" : area.containsMouse ? "#F4F8FE" : "white"
    border.width: selected ? 1.5 : 1
    border.color: selected ? Theme.primary : Theme.border
    Row {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, tile.width - 12)
        spacing: 5
        Item {
            width: 18
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            Image {
                anchors.fill: parent
                visible: tile.flag !== ""
                source: tile.flag
                sourceSize: Qt.size(36, 24)
                smooth: true
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, tile.width - 33)
            text: tile.name
            elide: Text.ElideRight
            font.pixelSize: 11
            font.weight: tile.selected ? Font.DemiBold : Font.Normal
            color: tile.selected ? Theme.primaryDark : Theme.text
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.clicked()
    }
}
