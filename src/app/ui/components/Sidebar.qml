import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// Account card, the seven sections, sign-in or sign-out, and the version
// footer (with the logs link in developer mode).
Rectangle {
    id: sidebar
    property var page
    property var shell
    readonly property bool surfaceOpen: page && page.surface !== Enums.Surface.None

    color: Theme.sidebarBackground

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4

        AccountCard {
            objectName: "accountCard"
            Layout.fillWidth: true
            shell: sidebar.shell
            surfaceOpen: sidebar.surfaceOpen
            onTapped: sidebar.page.openUserSurface()
        }
        Item { Layout.preferredHeight: 6 }
        Repeater {
            model: 7
            SidebarItem {
                required property int index
                objectName: "sectionItem" + index
                Layout.fillWidth: true
                glyph: Theme.sectionIcons[index]
                title: L10n.sectionTitles[index]
                highlighted: !sidebar.surfaceOpen && sidebar.page && sidebar.page.section === index
                count: index === Enums.Section.Messages && sidebar.page ? sidebar.page.unreadBlogCount : 0
                tag: index === Enums.Section.Reward ? L10n.text.badgeFree : ""
                onTapped: sidebar.page.selectSection(index)
            }
        }
        Item { Layout.fillHeight: true }
        Rectangle {
            objectName: "authButton"
            Layout.fillWidth: true
            implicitHeight: 32
            radius: 10
            color: authArea.containsMouse ? "#EAF1FB" : "transparent"
            readonly property bool signedIn: sidebar.page ? sidebar.page.signedIn : false
            Row {
                anchors.centerIn: parent
                spacing: 6
                Icon {
                    text: parent.parent.signedIn ? Theme.iconLogout : Theme.iconLogin
                    size: 16
                    color: Theme.primary
                }
                Text {
                    text: parent.parent.signedIn ? L10n.text.logout : L10n.text.loginRegister
                    font.pixelSize: 12
                    color: Theme.primary
                }
            }
            MouseArea {
                id: authArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: parent.signedIn ? sidebar.page.logout() : sidebar.page.openUserSurface()
            }
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Text {
                objectName: "versionFooter"
                text: sidebar.shell ? sidebar.shell.versionFooter : "v"
                font.pixelSize: 11
                color: Theme.textFaint
            }
            Text {
                objectName: "logsLink"
                visible: sidebar.page ? sidebar.page.devModeUnlocked : false
                text: L10n.text.logsLabel
                font.pixelSize: 11
                font.underline: true
                color: Theme.primary
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: sidebar.page.openLogs()
                }
            }
        }
    }
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: "#E8EEF5"
    }
}
