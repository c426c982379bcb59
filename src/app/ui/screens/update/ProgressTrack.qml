import QtQuick
import Miraxo.Ui

// A thin progress bar: filled to `value` (0..1), or a sliding segment while
// `value` is negative (size unknown, or unpacking).
Rectangle {
    id: track
    property real value: 0
    readonly property bool indeterminate: value < 0
    implicitHeight: 8
    radius: height / 2
    color: "#E2E8F0"
    clip: true

    Rectangle {
        visible: !track.indeterminate
        width: track.width * Math.max(0, Math.min(1, track.value))
        height: parent.height
        radius: parent.radius
        color: Theme.primary
        Behavior on width { NumberAnimation { duration: 150 } }
    }
    Rectangle {
        id: slider
        visible: track.indeterminate
        width: track.width * 0.3
        height: parent.height
        radius: parent.radius
        color: Theme.primary
        x: track.width * 0.35
        NumberAnimation on x {
            running: track.indeterminate && track.visible
            from: -slider.width
            to: track.width
            duration: 1200
            loops: Animation.Infinite
        }
    }
}
