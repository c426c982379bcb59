import QtQuick
import Miraxo.Ui

// The sidebar's account card: logo, name, level chip and expiry. Tapping it
// opens the account page (or the sign-in page without a session).
Rectangle {
    id: card
    property var shell
    property bool surfaceOpen: false
    signal tapped()

    implicitHeight: column.implicitHeight + 20
    radius: 12
    color: surfaceOpen ? "#EEF5FF" : "white"
    border.width: 1
    border.color: surfaceOpen ? Theme.primary : Theme.border

    Rectangle {
        visible: card.surfaceOpen
        x: 0
        y: 10
        width: 3
        height: parent.height - 20
        radius: 1.5
        color: Theme.primary
    }

    Column {
        id: column
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 6
        Row {
            width: parent.width
            spacing: 8
            Image {
                width: 36
                height: 36
                source: "qrc:/Miraxo/Ui/assets/brand_logo.png"
                sourceSize: Qt.size(72, 72)
                smooth: true
            }
            Text {
                width: parent.width - 44
                anchors.verticalCenter: parent.verticalCenter
                text: card.shell ? card.shell.accountName : ""
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        // The chip gets the card's whole width: level names run long in some languages.
        LevelChip {
            maximumWidth: parent.width
            text: card.shell ? card.shell.levelText : ""
            textColor: card.shell ? card.shell.levelTextColor : "black"
            from: card.shell ? card.shell.levelFrom : "white"
            to: card.shell ? card.shell.levelTo : "white"
            borderColor: card.shell ? card.shell.levelBorder : "transparent"
        }
        Text {
            width: parent.width
            visible: text !== ""
            text: card.shell ? card.shell.expiryText : ""
            font.pixelSize: 10
            color: Theme.textMuted
            elide: Text.ElideRight
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.tapped()
    }
}
