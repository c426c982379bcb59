import QtQuick
import Miraxo.Ui

// A rounded chip showing a version; brighter and bolder when highlighted.
Rectangle {
    id: chip
    property string text
    property bool highlighted: false
    implicitWidth: label.implicitWidth + 16
    implicitHeight: 22
    radius: height / 2
    color: highlighted ? "#DBEAFE" : "#F1F5F9"
    border.width: 1
    border.color: highlighted ? "#93C5FD" : "#E2E8F0"
    Text {
        id: label
        anchors.centerIn: parent
        text: chip.text
        font.pixelSize: 11
        font.weight: chip.highlighted ? Font.Bold : Font.Medium
        color: chip.highlighted ? Theme.primaryDark : Theme.textMuted
    }
}
