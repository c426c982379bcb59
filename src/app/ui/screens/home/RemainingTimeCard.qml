import QtQuick
import Miraxo.Ui

// "Time Left": the number large and its unit smaller, in the time's colour.
Rectangle {
    id: card
    property string title
    property string number
    property string unit
    property color tone: Theme.text
    implicitWidth: Math.max(118, content.implicitWidth + 28)
    implicitHeight: 66
    radius: Theme.radiusPlain
    color: "#F7FAFE"
    border.width: 1
    border.color: Theme.borderAccent
    Column {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        x: 14
        spacing: 0
        Text {
            text: card.title
            font.pixelSize: 11
            color: Theme.textMuted
        }
        Row {
            Text {
                objectName: "remainingNumber"
                anchors.baseline: unitText.baseline
                text: card.number
                font.pixelSize: 25
                font.weight: Font.Bold
                color: card.tone
            }
            Text {
                id: unitText
                objectName: "remainingUnit"
                visible: text !== ""
                text: card.unit
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: card.tone
            }
        }
    }
}
