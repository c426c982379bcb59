import QtQuick
import Miraxo.Ui

// One of the account page's small cards: a caption over its content.
Rectangle {
    id: card
    property string caption
    default property alias content: body.data
    implicitHeight: 74
    radius: Theme.radiusPlain
    color: "#F7FAFE"
    border.width: 1
    border.color: Theme.borderAccent
    Text {
        id: captionText
        x: 12
        y: 10
        width: parent.width - 24
        text: card.caption
        font.pixelSize: 11
        color: Theme.textMuted
        elide: Text.ElideRight
    }
    Item {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: captionText.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 12
        anchors.topMargin: 6
    }
}
