import QtQuick
import Miraxo.Ui

// One navigation section: icon, title, and an optional red count badge or
// small text badge.
Rectangle {
    id: item
    property string glyph
    property string title
    property bool highlighted: false
    property int count: 0
    property string tag
    signal tapped()

    readonly property string countText: count >= 100 ? "99+" : String(count)

    implicitHeight: 36
    radius: 10
    color: highlighted ? Theme.accentBlue : area.containsMouse ? "#EAF1FB" : "transparent"

    Icon {
        id: icon
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        text: item.glyph
        size: 18
        color: item.highlighted ? "white" : "#475569"
    }
    Text {
        anchors.left: icon.right
        anchors.leftMargin: 8
        anchors.right: badges.left
        anchors.rightMargin: 3
        anchors.verticalCenter: parent.verticalCenter
        text: item.title
        // Long titles (Russian beside its badge) shrink a little before they elide.
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 10
        font.pixelSize: 13
        font.weight: item.highlighted ? Font.DemiBold : Font.Normal
        color: item.highlighted ? "white" : "#334155"
        elide: Text.ElideRight
    }
    Row {
        id: badges
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            objectName: "countBadge"
            visible: item.count > 0
            width: Math.max(18, countLabel.implicitWidth + 8)
            height: 18
            radius: 9
            color: Theme.badgeRed
            Text {
                id: countLabel
                objectName: "countBadgeText"
                anchors.centerIn: parent
                text: item.countText
                font.pixelSize: 10
                font.weight: Font.Bold
                color: "white"
            }
        }
        Rectangle {
            visible: item.tag !== ""
            width: tagLabel.implicitWidth + 8
            height: 15
            radius: 7.5
            color: item.highlighted ? Qt.rgba(1, 1, 1, 0.25) : "#FEF3C7"
            Text {
                id: tagLabel
                anchors.centerIn: parent
                text: item.tag
                font.pixelSize: 8
                font.weight: Font.Bold
                color: item.highlighted ? "white" : "#B45309"
            }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: item.tapped()
    }
}
