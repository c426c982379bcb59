import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The Renew section: the device limit per level, the plans, and the confirm
// button that opens the chosen plan's payment page in the browser.
Item {
    id: screen
    property var page: App.page
    readonly property var text: L10n.text

    RenewView {
        id: view
        page: screen.page
    }

    Column {
        objectName: "renewLoading"
        anchors.centerIn: parent
        spacing: 10
        visible: view.loading
        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 22
            height: 22
        }
        Text {
            text: screen.text.startupChecking
            font.pixelSize: 12
            color: Theme.textMuted
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        visible: !view.loading

        Text {
            text: screen.text.renewMembership
            font.pixelSize: 20
            font.weight: Font.Bold
            color: Theme.text
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Text {
                height: 24
                verticalAlignment: Text.AlignVCenter
                text: screen.text.deviceLimitNote
                font.pixelSize: 11
                color: Theme.textMuted
            }
            Repeater {
                model: view.deviceChips
                delegate: Rectangle {
                    required property string text
                    required property string hint
                    width: chipText.implicitWidth + 16
                    height: 24
                    radius: 12
                    color: chipArea.containsMouse ? "#DBEAFE" : "#EFF6FF"
                    border.width: 1
                    border.color: Theme.borderAccent
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: parent.text
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: Theme.primaryDark
                    }
                    MouseArea {
                        id: chipArea
                        anchors.fill: parent
                        hoverEnabled: true
                    }
                    ToolTip.visible: chipArea.containsMouse
                    ToolTip.delay: 0
                    ToolTip.text: hint
                }
            }
        }
        ListView {
            id: list
            objectName: "planList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 10
            topMargin: 8
            boundsBehavior: Flickable.StopAtBounds
            model: view.plans
            delegate: PlanCard {
                width: list.width
                onTapped: view.select(index)
            }
        }
        PillButton {
            objectName: "confirmButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 42
            fontSize: 15
            text: view.confirmText
            busy: view.coolingDown
            enabled: view.confirmEnabled
            onClicked: view.confirm()
        }
    }
}
