import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// The Messages section: the news posts with their read state; a tap marks a
// post read and opens it on the website.
Item {
    id: screen
    property var page: App.page
    readonly property var text: L10n.text

    MessagesView {
        id: view
        page: screen.page
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: screen.text.sectionMessages
                font.pixelSize: 20
                font.weight: Font.Bold
                color: Theme.text
                elide: Text.ElideRight
            }
            RoundIconButton {
                objectName: "refreshButton"
                icon: "\ue5d5"
                onClicked: view.refresh()
            }
            PillButton {
                objectName: "markAllReadButton"
                primary: false
                icon: "\ue877"
                text: screen.text.markAllReadBtn
                enabled: view.canMarkAllRead
                onClicked: view.markAllRead()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Spinner {
                objectName: "loadingSpinner"
                anchors.centerIn: parent
                width: 26
                height: 26
                visible: view.showSpinner
            }
            Column {
                objectName: "emptyState"
                anchors.centerIn: parent
                spacing: 10
                visible: view.showEmpty
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\ue7f4"
                    size: 56
                    color: "#CBD5E1"
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: screen.text.noMessagesText
                    font.pixelSize: 14
                    color: Theme.textMuted
                }
            }
            ListView {
                id: list
                objectName: "postList"
                anchors.fill: parent
                visible: view.posts.count > 0
                clip: true
                spacing: 20
                boundsBehavior: Flickable.StopAtBounds
                model: view.posts
                delegate: BlogCard {
                    width: list.width
                    onTapped: view.openPost(index)
                }
            }
        }
    }
}
