import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// A modal sheet that rises from the bottom of the window; tapping outside
// or Escape closes it. Put the sheet's content inside.
Popup {
    id: sheet
    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? parent.width : 0
    x: 0
    y: parent ? parent.height - height : 0
    topPadding: 22
    bottomPadding: 20
    leftPadding: 24
    rightPadding: 24
    Overlay.modal: Rectangle { color: Qt.rgba(0.06, 0.09, 0.16, 0.35) }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160 } }
    background: Rectangle {
        color: "white"
        radius: 20
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 20
            color: "white"
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            width: 36
            height: 4
            radius: 2
            color: "#CBD5E1"
        }
    }
}
