import QtQuick

// A soft shadow drawn with plain rounded rectangles (shader effects draw
// nothing under the software renderer). Place it behind the card it shades.
Item {
    id: shadow
    property real radius: 18
    property int layers: 4
    property real spread: 6
    property real strength: 0.05
    property real offsetY: 4
    Repeater {
        model: shadow.layers
        Rectangle {
            required property int index
            readonly property real grow: shadow.spread * (index + 1) / shadow.layers
            x: -grow
            y: -grow + shadow.offsetY
            width: shadow.width + 2 * grow
            height: shadow.height + 2 * grow
            radius: shadow.radius + grow
            color: Qt.rgba(0.06, 0.09, 0.16, shadow.strength * (shadow.layers - index) / shadow.layers)
        }
    }
}
