import QtQuick
import Miraxo.Ui

// One of the network page's three summary cards: a small label over a value
// on one line; `trailing` holds an optional control at the right.
Rectangle {
    id: card
    property string label
    property string value
    property string valueName
    default property alias trailing: slot.data
    implicitHeight: 62
    radius: Theme.radiusPlain
    color: "#F7FAFE"
    border.width: 1
    border.color: Theme.borderAccent
    Text {
        id: labelText
        anchors.left: parent.left
        anchors.right: slot.left
        anchors.leftMargin: 12
        anchors.rightMargin: 4
        y: 12
        text: card.label
        font.pixelSize: 11
        // Long labels and values shrink a little before they elide.
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 9
        color: Theme.textMuted
        elide: Text.ElideRight
    }
    Text {
        objectName: card.valueName
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        anchors.top: labelText.bottom
        anchors.topMargin: 5
        text: card.value
        font.pixelSize: 12
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 10
        font.weight: Font.DemiBold
        color: Theme.text
        elide: Text.ElideRight
    }
    Item {
        id: slot
        anchors.right: parent.right
        anchors.rightMargin: childrenRect.width > 0 ? 8 : 0
        anchors.verticalCenter: labelText.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
