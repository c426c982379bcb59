import QtQuick
import Miraxo.Ui

// A title bar button: acts when the mouse button is released over it; a
// press that is dragged away and released elsewhere does nothing.
Rectangle {
    id: button
    property string glyph
    property color hoverColor: Theme.titleHover
    property color pressedColor: hoverColor
    property color hoverIconColor: Theme.primary
    signal activated()

    readonly property bool hovered: area.containsMouse
    readonly property bool pressed: area.pressed && area.containsMouse

    width: 46
    height: Theme.titleBarHeight
    color: pressed ? pressedColor : hovered ? hoverColor : "transparent"

    Icon {
        anchors.centerIn: parent
        text: button.glyph
        size: 18
        color: button.hovered ? button.hoverIconColor : Theme.titleIcon
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        // MouseArea's clicked is already "released inside"; a cancelled press emits nothing.
        onClicked: button.activated()
    }
}
