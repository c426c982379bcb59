import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The change-password sheet. Only its confirm button confirms; closing it
// any other way changes nothing, and its fields are emptied on close. The
// small square in the title row leads to the developer options, which ask
// for the unlock code.
BottomSheet {
    id: sheet
    property var view
    readonly property var texts: view ? view.texts : ({})
    readonly property alias devOptions: devOptions
    readonly property alias unlockDialog: unlock

    onClosed: { current.clear(); replacement.clear() }

    function confirm() {
        const oldText = current.text
        const newText = replacement.text
        close()
        view.changePassword(oldText, newText)
    }

    contentItem: ColumnLayout {
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: sheet.texts.changePassword
                font.pixelSize: 17
                font.weight: Font.Bold
                color: Theme.text
            }
            Rectangle {
                objectName: "devOptionsKey"
                width: 14
                height: 14
                radius: 3
                color: devKey.containsMouse ? "#E2E8F0" : "#F1F5F9"
                MouseArea {
                    id: devKey
                    anchors.fill: parent
                    anchors.margins: -4
                    hoverEnabled: true
                    onClicked: devOptions.open()
                }
            }
        }
        FormField {
            id: current
            objectName: "currentPasswordField"
            Layout.fillWidth: true
            secret: true
            placeholderText: sheet.texts.currentPassword
        }
        FormField {
            id: replacement
            objectName: "newPasswordField"
            Layout.fillWidth: true
            secret: true
            placeholderText: sheet.texts.newPassword
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 12
            BusyButton {
                objectName: "changeCancel"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                filled: false
                text: sheet.texts.cancel
                onClicked: sheet.close()
            }
            BusyButton {
                objectName: "changeConfirm"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: sheet.texts.confirm
                onClicked: sheet.confirm()
            }
        }
    }

    BottomSheet {
        id: devOptions
        contentItem: ColumnLayout {
            spacing: 6
            Text {
                text: sheet.texts.devOptions
                font.pixelSize: 16
                font.weight: Font.Bold
                color: Theme.text
                Layout.bottomMargin: 6
            }
            Repeater {
                model: [
                    { on: true, title: sheet.texts.devOn, subtitle: sheet.texts.devOnSubtitle },
                    { on: false, title: sheet.texts.devOff, subtitle: sheet.texts.devOffSubtitle }
                ]
                Rectangle {
                    required property var modelData
                    objectName: modelData.on ? "devOnChoice" : "devOffChoice"
                    Layout.fillWidth: true
                    implicitHeight: 54
                    radius: 12
                    color: choiceArea.containsMouse ? "#EEF4FD" : "#F7FAFE"
                    border.width: 1
                    border.color: Theme.borderAccent
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 14
                        spacing: 2
                        Text { text: modelData.title; font.pixelSize: 14; font.weight: Font.DemiBold; color: Theme.text }
                        Text { text: modelData.subtitle; font.pixelSize: 11; color: Theme.textMuted }
                    }
                    MouseArea {
                        id: choiceArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            devOptions.close()
                            unlock.turnOn = modelData.on
                            unlock.title = modelData.title
                            unlock.open()
                        }
                    }
                }
            }
        }
    }

    CentredDialog {
        id: unlock
        property bool turnOn: true
        cancelText: sheet.texts.cancel
        confirmText: sheet.texts.confirm
        onOpened: code.forceActiveFocus()
        onClosed: code.clear()
        onConfirmed: {
            if (sheet.view.unlockDevMode(turnOn, code.text)) sheet.close()
        }
        FormField {
            id: code
            objectName: "unlockCodeField"
            Layout.fillWidth: true
            secret: true
            placeholderText: sheet.texts.unlockCode
            onAccepted: { unlock.confirmed(); unlock.close() }
        }
    }
}
