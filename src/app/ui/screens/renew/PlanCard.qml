import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// One renewal plan: duration, level badge, per-day price, discount badge,
// the price, a selection circle, and the "Popular" ribbon when featured.
Item {
    id: card
    required property int index
    required property string duration
    required property string perDay
    required property string levelText
    required property color levelTextColor
    required property color levelFrom
    required property color levelTo
    required property string discountText
    required property string priceText
    required property bool featured
    required property bool selected
    signal tapped()

    implicitHeight: 76

    Rectangle {
        id: body
        anchors.fill: parent
        radius: Theme.radiusPlain
        color: card.selected ? "#F0F7FF" : (area.containsMouse ? "#FAFCFF" : "white")
        border.width: card.selected ? 2 : 1
        border.color: card.selected ? Theme.primary : Theme.border
        Behavior on border.color { ColorAnimation { duration: 120 } }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 14
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 5
                RowLayout {
                    spacing: 8
                    Text {
                        text: card.duration
                        font.pixelSize: 16
                        font.weight: Font.Bold
                        color: Theme.text
                    }
                    Rectangle {
                        implicitWidth: levelLabel.implicitWidth + 14
                        implicitHeight: 20
                        radius: 10
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: card.levelFrom }
                            GradientStop { position: 1; color: card.levelTo }
                        }
                        Text {
                            id: levelLabel
                            anchors.centerIn: parent
                            text: card.levelText
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: card.levelTextColor
                        }
                    }
                    Rectangle {
                        visible: card.discountText !== ""
                        implicitWidth: discountLabel.implicitWidth + 12
                        implicitHeight: 20
                        radius: 10
                        color: "#FEE2E2"
                        Text {
                            id: discountLabel
                            anchors.centerIn: parent
                            text: card.discountText
                            font.pixelSize: 10
                            font.weight: Font.Bold
                            color: Theme.danger
                        }
                    }
                }
                Text {
                    text: card.perDay
                    font.pixelSize: 11
                    color: Theme.textMuted
                }
            }
            Text {
                objectName: "planPrice"
                text: card.priceText
                font.pixelSize: 22
                font.weight: Font.Bold
                color: card.selected ? Theme.primaryDark : Theme.text
            }
            Rectangle {
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                radius: 11
                color: card.selected ? Theme.primary : "white"
                border.width: card.selected ? 0 : 2
                border.color: Theme.borderPlain
                Icon {
                    anchors.centerIn: parent
                    visible: card.selected
                    text: Theme.iconCheck
                    size: 15
                    color: "white"
                }
            }
        }
    }
    Rectangle {
        objectName: "featuredRibbon"
        visible: card.featured
        x: 10
        y: -8
        width: ribbonText.implicitWidth + 14
        height: 18
        radius: 9
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "#F97316" }
            GradientStop { position: 1; color: "#EF4444" }
        }
        Text {
            id: ribbonText
            anchors.centerIn: parent
            text: L10n.text.recommendedLabel
            font.pixelSize: 10
            font.weight: Font.Bold
            color: "white"
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.tapped()
    }
}
