import QtQuick
import Miraxo.Ui

// The screens' main card: white, radius 18, a thin border (bluish when
// accented) and a soft two-layer shadow unless turned off.
Item {
    id: panel
    property bool accented: false
    property bool showShadow: true
    default property alias content: body.data

    SoftShadow {
        anchors.fill: parent
        visible: panel.showShadow
        radius: Theme.radiusGlass
        layers: 2
        spread: 5
        strength: 0.035
        offsetY: 2
    }
    Rectangle {
        id: body
        anchors.fill: parent
        radius: Theme.radiusGlass
        color: "white"
        border.width: 1
        border.color: panel.accented ? Theme.borderAccent : Theme.border
    }
}
