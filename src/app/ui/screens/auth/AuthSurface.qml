import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// The sign-in page: a login and a register tab over one form.
Item {
    id: screen
    property string accountName
    property AuthPageView view: AuthPageView { page: App.page }

    GlassPanel {
        anchors.fill: parent
        anchors.margins: 16
        accented: true

        ColumnLayout {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 36
            width: Math.min(420, parent.width - 48)
            spacing: 14

            Icon {
                Layout.alignment: Qt.AlignHCenter
                text: Theme.iconLogin
                size: 44
                color: Theme.primary
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 6
                implicitHeight: 42
                radius: 13
                color: "#EEF3FA"
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 4
                    spacing: 4
                    Repeater {
                        model: [screen.view.loginTab, screen.view.registerTab]
                        Rectangle {
                            required property string modelData
                            required property int index
                            objectName: "authTab" + index
                            readonly property bool selected: screen.view.tab === index
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            radius: 10
                            color: selected ? "white" : "transparent"
                            border.width: selected ? 1 : 0
                            border.color: Theme.borderAccent
                            Text {
                                anchors.centerIn: parent
                                text: modelData
                                font.pixelSize: 14
                                font.weight: parent.selected ? Font.DemiBold : Font.Normal
                                color: parent.selected ? Theme.primaryDark : Theme.textMuted
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: screen.view.selectTab(parent.index)
                            }
                        }
                    }
                }
            }
            FormField {
                id: username
                objectName: "usernameField"
                Layout.fillWidth: true
                placeholderText: screen.view.usernameHint
                onAccepted: password.forceActiveFocus()
            }
            FormField {
                id: password
                objectName: "passwordField"
                Layout.fillWidth: true
                secret: true
                placeholderText: screen.view.passwordHint
                onAccepted: if (!screen.view.busy) screen.view.submit(username.text, password.text)
            }
            BusyButton {
                objectName: "submitButton"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: screen.view.submitText
                busy: screen.view.busy
                onClicked: screen.view.submit(username.text, password.text)
            }
        }
    }
}
