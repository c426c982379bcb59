import QtQuick
import Miraxo.Ui

// A short floating message near the top of the content ("Already up to date").
Rectangle {
    id: bubble
    function show(text) {
        label.text = text
        visible = true
        timer.restart()
    }
    visible: false
    width: label.implicitWidth + 32
    height: 34
    radius: 17
    color: "#1F2937"
    opacity: 0.92
    Text {
        id: label
        anchors.centerIn: parent
        font.pixelSize: 12
        color: "white"
    }
    Timer {
        id: timer
        interval: 2000
        onTriggered: bubble.visible = false
    }
}
