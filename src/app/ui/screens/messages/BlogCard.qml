import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// One news post: title and date, the read mark (a spinner while it opens),
// and up to three lines of content; highlighted under the pointer.
Rectangle {
    id: card
    required property int index
    required property string title
    required property string content
    required property string timeText
    required property bool read
    required property bool opening
    signal tapped()

    implicitHeight: body.implicitHeight + 26
    radius: Theme.radiusPlain
    color: area.containsMouse ? "#F5F9FF" : "white"
    border.width: 1
    border.color: area.containsMouse ? Theme.borderAccent : Theme.border
    Behavior on color { ColorAnimation { duration: 120 } }

    ColumnLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 13
        anchors.leftMargin: 16
        anchors.rightMargin: 14
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: card.title
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: Theme.text
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "postTime"
                    text: card.timeText
                    font.pixelSize: 11
                    color: Theme.textFaint
                }
            }
            Spinner {
                visible: card.opening
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
            }
            Row {
                objectName: "readMark"
                visible: !card.opening
                spacing: 5
                Rectangle {
                    visible: !card.read
                    width: 7
                    height: 7
                    radius: 3.5
                    color: Theme.badgeRed
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: card.read ? L10n.text.readLabel : L10n.text.unreadLabel
                    font.pixelSize: 11
                    font.weight: card.read ? Font.Normal : Font.DemiBold
                    color: card.read ? Theme.textFaint : Theme.danger
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: card.content
            font.pixelSize: 12
            lineHeight: 1.15
            color: Theme.textMuted
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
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
