import QtQuick
import Miraxo.Ui

// The big round connect button with its expanding rings. `clock` runs from
// 0 to 1 every 2.5 s while `animating`; the rings start a third of a cycle
// apart and the sync icon turns once per cycle. The look follows the phase
// over 620 ms.
Item {
    id: button
    property int phase: 0
    property string label
    property bool animating: false
    property bool quiet: false
    signal tapped()

    readonly property bool connected: phase === 2
    readonly property bool disconnecting: phase === 3
    readonly property real diameter: 148
    readonly property int lookMs: 620
    property real clock: 0

    implicitWidth: 230
    implicitHeight: 230

    NumberAnimation on clock {
        id: clockAnimation
        from: 0
        to: 1
        duration: 2500
        loops: Animation.Infinite
        running: button.animating
    }
    onAnimatingChanged: if (!animating) clock = 0

    Repeater {
        model: 3
        Rectangle {
            required property int index
            readonly property real progress: (button.clock + index / 3) % 1
            readonly property real reach: button.quiet ? 0.22 : 0.5
            anchors.centerIn: parent
            visible: button.animating
            width: button.diameter * (1 + reach * progress)
            height: width
            radius: width / 2
            color: "transparent"
            border.width: button.quiet ? 1.5 : 2
            border.color: button.disconnecting ? "#334155" : Theme.primary
            opacity: (1 - progress) * (button.quiet ? 0.22 : 0.5)
        }
    }

    // The glow behind the disc.
    Rectangle {
        anchors.centerIn: parent
        width: button.diameter + 22
        height: width
        radius: width / 2
        color: button.connected ? Qt.rgba(0.23, 0.51, 0.96, 0.18)
             : button.disconnecting ? Qt.rgba(0.06, 0.09, 0.16, 0.14) : Qt.rgba(0.23, 0.51, 0.96, 0.07)
        Behavior on color { ColorAnimation { duration: button.lookMs; easing.type: Easing.OutCubic } }
    }

    Rectangle {
        id: disc
        objectName: "connectDisc"
        anchors.centerIn: parent
        width: button.diameter
        height: width
        radius: width / 2
        color: button.connected ? Theme.primary : button.disconnecting ? "#1E293B" : "#F4F8FE"
        border.width: 2
        border.color: button.connected ? Theme.primaryDark : button.disconnecting ? "#0F172A" : Theme.borderAccent
        scale: tap.pressed ? 0.97 : 1
        Behavior on color { ColorAnimation { duration: button.lookMs; easing.type: Easing.OutCubic } }
        Behavior on border.color { ColorAnimation { duration: button.lookMs; easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: 120 } }

        readonly property color ink: button.connected || button.disconnecting ? "white" : Theme.text

        Icon {
            id: glyph
            objectName: "connectIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.verticalCenter
            anchors.bottomMargin: -4
            size: 44
            color: button.connected || button.disconnecting ? "white" : Theme.primary
            text: button.phase === 0 ? "\ue8ac" : button.connected ? "\ue3e7" : "\ue627"
            // The bolt leans a little; the sync symbol turns with the clock.
            rotation: button.connected ? 12 : button.animating ? -button.clock * 360 : 0
            Behavior on color { ColorAnimation { duration: button.lookMs } }
        }
        Text {
            objectName: "connectLabel"
            anchors.top: glyph.bottom
            anchors.topMargin: 8
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 28
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            text: button.label
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: disc.ink
            Behavior on color { ColorAnimation { duration: button.lookMs } }
        }
        MouseArea {
            id: tap
            objectName: "connectArea"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: button.tapped()
        }
    }
}
