import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// One choice of the logs sheet's chip rows (limit, category, level).
AbstractButton {
    id: chip
    property bool selected: false
    implicitWidth: label.implicitWidth + 20
    implicitHeight: 24
    hoverEnabled: true
    background: Rectangle {
        radius: 12
        color: chip.selected ? Theme.primary : chip.hovered ? "#EEF4FF" : "#F8FAFC"
        border.width: 1
        border.color: chip.selected ? Theme.primary : Theme.border
    }
    contentItem: Text {
        id: label
        text: chip.text
        font.pixelSize: 11
        font.weight: chip.selected ? Font.DemiBold : Font.Normal
        color: chip.selected ? "white" : "#475569"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
