import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// A text bubble's content: the quote box when the text quotes, then the
// text; everything selectable.
ColumnLayout {
    id: chatText
    property real maxWidth: 300
    property bool own: false
    property string body
    property bool hasQuote: false
    property string quoteHeader
    property string quoteContent
    spacing: 6
    implicitWidth: Math.min(maxWidth, Math.max(bodyText.implicitWidth, quoteBox.visible ? quoteBox.implicitWidth : 0) + 24)
    implicitHeight: (quoteBox.visible ? quoteBox.implicitHeight + 6 : 0)
                    + (bodyText.visible ? bodyText.implicitHeight : 0) + 20

    Rectangle {
        id: quoteBox
        visible: chatText.hasQuote
        Layout.topMargin: 10
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.fillWidth: true
        implicitWidth: Math.min(chatText.maxWidth - 24, Math.max(quoteTitle.implicitWidth, quoteBody.implicitWidth) + 16)
        implicitHeight: quoteColumn.implicitHeight + 12
        radius: 8
        color: chatText.own ? Qt.rgba(1, 1, 1, 0.18) : "white"
        border.width: 1
        border.color: chatText.own ? Qt.rgba(1, 1, 1, 0.35) : Theme.border
        Column {
            id: quoteColumn
            x: 8
            y: 6
            width: parent.width - 16
            spacing: 2
            Text {
                id: quoteTitle
                width: parent.width
                text: chatText.quoteHeader
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: chatText.own ? "#E0ECFF" : Theme.textMuted
                elide: Text.ElideRight
            }
            TextEdit {
                id: quoteBody
                width: parent.width
                text: chatText.quoteContent
                readOnly: true
                selectByMouse: true
                wrapMode: Text.Wrap
                font.pixelSize: 11
                font.italic: true
                color: chatText.own ? "white" : "#475569"
            }
        }
    }
    TextEdit {
        id: bodyText
        visible: !chatText.hasQuote || chatText.body.length > 0
        Layout.fillWidth: true
        Layout.topMargin: chatText.hasQuote ? 0 : 10
        Layout.bottomMargin: 10
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        text: chatText.body
        readOnly: true
        selectByMouse: true
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: chatText.own ? "white" : Theme.text
    }
}
