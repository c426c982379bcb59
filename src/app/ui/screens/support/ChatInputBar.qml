import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The input: the quote being written, a field of one to four lines with a
// character counter (Enter breaks the line; only the button sends), the
// image button and the send button. Everything waits while a send runs.
ColumnLayout {
    id: bar
    property var view
    function restore(text) { field.text = text }
    function focusField() { field.forceActiveFocus() }
    spacing: 6

    Rectangle {
        objectName: "quotePreview"
        Layout.fillWidth: true
        visible: bar.view && bar.view.hasQuote
        implicitHeight: quoteColumn.implicitHeight + 12
        radius: 8
        color: "#EFF6FF"
        border.width: 1
        border.color: Theme.borderAccent
        Column {
            id: quoteColumn
            x: 10
            y: 6
            width: parent.width - 44
            spacing: 2
            Text {
                width: parent.width
                text: bar.view ? bar.view.quoteWho : ""
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: Theme.accentBlue
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: bar.view ? bar.view.quoteContent : ""
                font.pixelSize: 11
                color: "#475569"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        LogHeaderButton {
            objectName: "quoteClear"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.rightMargin: 6
            width: 22
            height: 22
            glyph: Theme.iconClose
            onClicked: bar.view.clearQuote()
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: Math.min(Math.max(field.implicitHeight, 20), 4 * 18 + 4) + 16
        radius: 12
        color: "#F8FAFC"
        border.width: 1
        border.color: field.activeFocus ? Theme.primary : Theme.border
        ScrollView {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 56
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            TextArea {
                id: field
                objectName: "supportField"
                enabled: bar.view && !bar.view.sending
                placeholderText: L10n.text.supportInputHint
                wrapMode: TextEdit.Wrap
                font.pixelSize: 13
                padding: 0
                background: null
                onTextChanged: {
                    if (!bar.view) return
                    const cut = bar.view.limitInput(text)
                    if (cut !== text) {
                        const at = Math.min(cursorPosition, cut.length)
                        text = cut
                        cursorPosition = at
                    }
                }
            }
        }
        Text {
            objectName: "charCounter"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            text: field.length + "/1000"
            font.pixelSize: 10
            color: field.length >= 1000 ? Theme.danger : Theme.textFaint
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        LogHeaderButton {
            objectName: "imageButton"
            glyph: "\ue3f4"
            tip: L10n.text.supportUploadImageTooltip
            enabled: bar.view && !bar.view.sending
            onClicked: bar.view.pickAndSendImage()
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "sendButton"
            Layout.preferredHeight: 32
            Layout.preferredWidth: Math.max(76, sendText.implicitWidth + 28)
            enabled: bar.view && !bar.view.sending
            background: Rectangle {
                radius: 10
                color: !parent.enabled ? "#93C5FD" : parent.down ? Theme.primaryDark : Theme.primary
            }
            contentItem: Item {
                Text {
                    id: sendText
                    anchors.centerIn: parent
                    visible: !(bar.view && bar.view.sending)
                    text: L10n.text.supportSendBtn
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: "white"
                }
                Spinner {
                    anchors.centerIn: parent
                    visible: bar.view && bar.view.sending
                    color: "white"
                }
            }
            onClicked: if (bar.view.sendText(field.text)) field.text = ""
        }
    }
}
