import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The Support section: a chat with the support team. The view object holds
// the messages and runs the loads and sends; this file lays them out.
Item {
    id: screen
    property var page: App.page
    property alias chat: chatView

    SupportChatView {
        id: chatView
        page: screen.page
        shown: screen.visible
        onScrollToEndRequested: animated => list.toEnd(animated)
        onOlderInserted: list.keepPlace()
        onRestoreInput: text => input.restore(text)
        onFocusInputRequested: Qt.callLater(input.focusField)
        onSnackRequested: text => snack.show(text)
        onCopied: copiedNote.show(L10n.text.supportCopied)
    }

    GlassPanel {
        anchors.fill: parent
        anchors.margins: 16

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 14
            anchors.bottomMargin: 12
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 22
                Layout.rightMargin: 16
                Text {
                    Layout.fillWidth: true
                    text: L10n.sectionTitles[Enums.Section.Support]
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    color: Theme.text
                }
                LogHeaderButton {
                    objectName: "supportRefresh"
                    visible: chatView.signedIn
                    glyph: "\ue5d5"
                    busy: chatView.loading
                    onClicked: chatView.refresh()
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                ChatState {
                    objectName: "signedOutState"
                    anchors.centerIn: parent
                    visible: !chatView.signedIn
                    icon: "\ue897"
                    title: L10n.text.supportLoginFirst
                }
                Spinner {
                    anchors.centerIn: parent
                    visible: chatView.signedIn && chatView.loading && chatView.count === 0
                    width: 26
                    height: 26
                    lineWidth: 3
                }
                ChatState {
                    objectName: "errorState"
                    anchors.centerIn: parent
                    visible: chatView.signedIn && !chatView.loading && chatView.count === 0 && chatView.errorText.length > 0
                    icon: "\ue000"
                    iconColor: Theme.danger
                    title: chatView.errorText
                    actionText: L10n.text.supportRetry
                    onAction: chatView.refresh()
                }
                ChatState {
                    objectName: "emptyState"
                    anchors.centerIn: parent
                    visible: chatView.signedIn && !chatView.loading && chatView.count === 0 && chatView.errorText.length === 0
                    icon: "\ue0b7"
                    title: L10n.text.supportNoChatRecord
                    detail: L10n.text.supportReplyHint
                }
                ChatList {
                    id: list
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 8
                    visible: chatView.signedIn && chatView.count > 0
                    view: chatView
                }
                Rectangle {
                    id: copiedNote
                    objectName: "copiedNote"
                    // "Copied" floats for one second.
                    function show(text) {
                        copiedLabel.text = text
                        visible = true
                        copiedTimer.restart()
                    }
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 8
                    visible: false
                    width: copiedLabel.implicitWidth + 28
                    height: 30
                    radius: 15
                    color: "#1F2937"
                    opacity: 0.92
                    Text {
                        id: copiedLabel
                        anchors.centerIn: parent
                        font.pixelSize: 12
                        color: "white"
                    }
                    Timer { id: copiedTimer; interval: 1000; onTriggered: copiedNote.visible = false }
                }
            }

            ChatInputBar {
                id: input
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                visible: chatView.signedIn
                view: chatView
            }
        }
    }

    ChatSnackBar {
        id: snack
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 28
    }
}
