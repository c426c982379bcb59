import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// A card with a title, a description and one action button; the rest of the
// card does not react to taps.
PlainPanel {
    id: card
    property alias title: titleText.text
    property alias description: descText.text
    property string actionText
    property string icon
    property color tint: Theme.primary
    property bool actionEnabled: true
    signal action()

    implicitHeight: Math.max(64, row.implicitHeight + 22)
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 12
        spacing: 12
        IconBadge { icon: card.icon; tint: card.tint }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                id: titleText
                Layout.fillWidth: true
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.text
                elide: Text.ElideRight
            }
            Text {
                id: descText
                objectName: "actionCardDescription"
                Layout.fillWidth: true
                font.pixelSize: 11
                color: Theme.textMuted
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        PillButton {
            objectName: "actionButton"
            primary: false
            text: card.actionText
            enabled: card.actionEnabled
            onClicked: card.action()
        }
    }
}
