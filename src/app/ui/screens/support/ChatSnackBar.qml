import QtQuick
import Miraxo.Ui

// A transient message under the chat (a failed send, a failed image pick).
Rectangle {
    id: snack
    function show(text) {
        label.text = text
        visible = true
        timer.restart()
    }
    visible: false
    width: Math.min(label.implicitWidth + 36, 440)
    height: label.implicitHeight + 20
    radius: 10
    color: "#1F2937"
    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, 404)
        font.pixelSize: 12
        color: "white"
        wrapMode: Text.Wrap
    }
    Timer {
        id: timer
        interval: 3000
        onTriggered: snack.visible = false
    }
}
