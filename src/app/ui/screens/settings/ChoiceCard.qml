import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// A card that shows the current choice and opens a menu of `options`
// ({value, name, chosen}); picking an entry, the chosen one too, emits it.
PlainPanel {
    id: card
    property alias title: titleText.text
    property string value
    property string icon
    property var options: []
    signal picked(int value)

    implicitHeight: 64
    function openMenu() { menu.open() }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 10
        spacing: 10
        IconBadge { icon: card.icon }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                id: titleText
                Layout.fillWidth: true
                font.pixelSize: 12
                color: Theme.textMuted
                elide: Text.ElideRight
            }
            Text {
                objectName: "choiceValue"
                Layout.fillWidth: true
                text: card.value
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.text
                elide: Text.ElideRight
            }
        }
        Icon {
            text: "\ue5cf"
            size: 20
            color: Theme.textFaint
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.openMenu()
    }
    Popup {
        id: menu
        objectName: "choiceMenu"
        y: card.height + 4
        width: card.width
        padding: 6
        background: Rectangle {
            radius: 12
            color: "white"
            border.width: 1
            border.color: Theme.border
        }
        contentItem: Column {
            spacing: 2
            Repeater {
                model: card.options
                delegate: Rectangle {
                    required property var modelData
                    objectName: "choice_" + modelData.value
                    width: menu.availableWidth
                    height: 34
                    radius: 8
                    color: hover.containsMouse ? "#EFF6FF" : (modelData.chosen ? "#F5F9FF" : "transparent")
                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.right: mark.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.name
                        font.pixelSize: 13
                        font.weight: modelData.chosen ? Font.DemiBold : Font.Normal
                        color: modelData.chosen ? Theme.primaryDark : Theme.text
                        elide: Text.ElideRight
                    }
                    Icon {
                        id: mark
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        visible: modelData.chosen
                        text: Theme.iconCheck
                        size: 16
                        color: Theme.primary
                    }
                    MouseArea {
                        id: hover
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: { menu.close(); card.picked(modelData.value) }
                    }
                }
            }
        }
    }
}
