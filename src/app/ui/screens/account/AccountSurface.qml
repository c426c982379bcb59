import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The account page: who is signed in, membership, status, time left, the
// devices, developer rows and the password change.
Item {
    id: screen
    property string accountName
    property AccountPageView view: AccountPageView { page: App.page }
    readonly property var texts: view.texts
    // The failover test entry of the developer rows; its dialog and run
    // belong to the diagnostics screens.
    signal failoverTestRequested()

    GlassPanel {
        anchors.fill: parent
        anchors.margins: 16
        accented: true

        Text {
            objectName: "notLoggedInText"
            anchors.centerIn: parent
            visible: !screen.view.signedIn
            text: screen.texts.notLoggedIn
            font.pixelSize: 15
            color: Theme.textMuted
        }

        Flickable {
            id: scroller
            objectName: "accountScroller"
            anchors.fill: parent
            anchors.topMargin: 18
            anchors.bottomMargin: 12
            visible: screen.view.signedIn
            clip: true
            contentWidth: width
            contentHeight: body.implicitHeight + 8
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { width: 4; policy: ScrollBar.AsNeeded }

            ColumnLayout {
                id: body
                x: 20
                width: scroller.width - 40
                spacing: 10

                Text {
                    text: screen.texts.title
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    color: Theme.text
                }

                GridLayout {
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 10
                    rowSpacing: 10
                    InfoCard {
                        objectName: "identityCard"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Text {
                            objectName: "usernameText"
                            anchors.top: parent.top
                            anchors.topMargin: -18
                            width: parent.width
                            text: screen.view.username
                            font.pixelSize: 15
                            font.weight: Font.Bold
                            color: screen.view.enabled ? Theme.text : Theme.danger
                            elide: Text.ElideRight
                        }
                        RowLayout {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            spacing: 6
                            Text {
                                objectName: "passwordText"
                                Layout.fillWidth: true
                                text: screen.view.password
                                font.pixelSize: 13
                                color: Theme.textMuted
                                elide: Text.ElideRight
                            }
                            Icon {
                                objectName: "revealIcon"
                                text: screen.view.revealed ? "\ue8f4" : "\ue8f5"
                                size: 18
                                color: Theme.textMuted
                                MouseArea {
                                    anchors.fill: parent
                                    anchors.margins: -4
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: screen.view.toggleReveal()
                                }
                            }
                        }
                    }
                    InfoCard {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        caption: screen.texts.membership
                        LevelChip {
                            anchors.bottom: parent.bottom
                            implicitHeight: 22
                            maximumWidth: parent.width
                            text: screen.view.levelText
                            textColor: screen.view.levelTextColor
                            from: screen.view.levelFrom
                            to: screen.view.levelTo
                            borderColor: screen.view.levelBorder
                        }
                    }
                    InfoCard {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        caption: screen.texts.status
                        Text {
                            objectName: "statusText"
                            anchors.bottom: parent.bottom
                            width: parent.width
                            text: screen.view.statusText
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: screen.view.enabled ? Theme.text : Theme.danger
                            elide: Text.ElideRight
                        }
                    }
                    InfoCard {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        caption: screen.texts.remaining
                        Text {
                            objectName: "accountRemaining"
                            anchors.bottom: parent.bottom
                            width: parent.width
                            text: screen.view.remainingText
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: screen.view.remainingColor
                            elide: Text.ElideRight
                        }
                    }
                }

                SectionLabel { text: screen.texts.devices }
                GridLayout {
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 10
                    rowSpacing: 10
                    Repeater {
                        model: screen.view.devices
                        DeviceCard {
                            required property var modelData
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignTop
                            device: modelData
                            texts: screen.texts
                            removingThis: screen.view.removingId === modelData.id && screen.view.removing
                            anyRemoving: screen.view.removing
                            onRemoveClicked: {
                                if (!screen.view.canRemove(modelData.id)) return
                                removeDialog.deviceId = modelData.id
                                removeDialog.question = screen.view.removeQuestion(modelData.name)
                                removeDialog.open()
                            }
                        }
                    }
                }

                DeveloperRows {
                    objectName: "developerRows"
                    Layout.fillWidth: true
                    visible: screen.view.devMode
                    view: screen.view
                    onClearCacheClicked: if (!screen.view.clearingCache) clearDialog.open()
                    failoverTestRunning: App.page ? App.page.diagnostics.failoverTestRunning : false
                    onFailoverTestClicked: {
                        screen.failoverTestRequested()
                        if (App.page) App.page.diagnostics.runFailoverTest()
                    }
                }

                SectionLabel { text: screen.texts.actions }
                BusyButton {
                    objectName: "changePasswordButton"
                    Layout.fillWidth: true
                    text: screen.texts.changePassword
                    busy: screen.view.changingPassword
                    onClicked: if (!screen.view.changingPassword) passwordSheet.open()
                }
            }
        }
    }

    component SectionLabel: Text {
        Layout.topMargin: 6
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Theme.text
    }

    ChangePasswordSheet {
        id: passwordSheet
        view: screen.view
    }

    CentredDialog {
        id: removeDialog
        objectName: "removeDialog"
        property string deviceId
        property string question
        title: screen.texts.removeTitle
        cancelText: screen.texts.cancel
        confirmText: screen.texts.remove
        danger: true
        onConfirmed: screen.view.removeDevice(deviceId)
        Text {
            Layout.fillWidth: true
            text: removeDialog.question
            font.pixelSize: 13
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: screen.texts.removeHint
            font.pixelSize: 12
            color: Theme.textMuted
            wrapMode: Text.Wrap
        }
    }

    CentredDialog {
        id: clearDialog
        objectName: "clearCacheDialog"
        title: screen.texts.clearCacheTitle
        cancelText: screen.texts.clearCacheCancel
        confirmText: screen.texts.clearCacheConfirm
        danger: true
        onConfirmed: screen.view.clearCache()
        Text {
            Layout.fillWidth: true
            text: screen.texts.clearCacheMessage
            font.pixelSize: 13
            lineHeight: 1.25
            color: Theme.text
            wrapMode: Text.Wrap
        }
    }
}
