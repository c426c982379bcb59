import QtQuick
import Miraxo.Ui

// A small display-only pill: an icon and a text.
Rectangle {
    id: chip
    property string icon
    property string text
    implicitWidth: row.implicitWidth + 24
    implicitHeight: 30
    radius: height / 2
    color: "#F4F8FE"
    border.width: 1
    border.color: Theme.borderAccent
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.icon
            size: 15
            color: Theme.primary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.text
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.text
        }
    }
}
