import QtQuick

// A round window button of the start-up page: full colour under the pointer,
// faded otherwise; acts on release over it.
Rectangle {
    id: dot
    property color dotColor
    signal activated()
    width: 13
    height: 13
    radius: width / 2
    color: dotColor
    opacity: area.containsMouse ? 1.0 : 0.45
    MouseArea {
        id: area
        anchors.fill: parent
        anchors.margins: -4
        hoverEnabled: true
        onClicked: dot.activated()
    }
}
