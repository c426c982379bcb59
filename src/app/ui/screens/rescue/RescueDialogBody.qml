import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The rescue dialog's content: header, the checks (at most 292 px, then it
// scrolls), the report's problem in red, and the two buttons.
ColumnLayout {
    id: body
    property alias tools: backend.tools
    property alias backend: backend
    signal closeRequested()
    spacing: 12

    RescueDialogBackend { id: backend }
    // After the first frame, as the dialog appears.
    Component.onCompleted: Qt.callLater(backend.diagnose)

    Text {
        Layout.fillWidth: true
        text: L10n.text.networkRescueDialogTitle
        font.pixelSize: 17
        font.weight: Font.Bold
        color: Theme.text
    }
    Text {
        Layout.fillWidth: true
        text: L10n.text.networkRescueDialogDesc
        font.pixelSize: 12
        color: Theme.textMuted
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    ListView {
        id: list
        objectName: "rescueItems"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 292)
        clip: true
        spacing: 8
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        model: backend.items
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: RescueItemTile {
            required property var modelData
            width: list.width - 6
            title: modelData.title
            badge: modelData.badge
            tone: modelData.tone
            details: modelData.details
            repairLine: modelData.repairLine
        }
    }
    Text {
        objectName: "rescueError"
        Layout.fillWidth: true
        visible: backend.error.length > 0
        text: backend.error
        font.pixelSize: 12
        color: Theme.danger
        wrapMode: Text.Wrap
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 4
        spacing: 10
        Item { Layout.fillWidth: true }
        Button {
            objectName: "rescueGotIt"
            Layout.preferredHeight: 36
            enabled: !backend.busy
            text: L10n.fixed.gotIt
            font.pixelSize: 13
            background: Rectangle { radius: 10; color: parent.down ? "#E2E8F0" : "#F1F5F9" }
            contentItem: Text {
                leftPadding: 14
                rightPadding: 14
                text: parent.text
                font: parent.font
                color: parent.enabled ? Theme.text : Theme.textFaint
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: body.closeRequested()
        }
        Button {
            objectName: "rescueRepair"
            Layout.preferredHeight: 36
            Layout.preferredWidth: Math.max(120, repairText.implicitWidth + 32)
            enabled: backend.canRepair
            background: Rectangle {
                radius: 10
                color: !parent.enabled && !backend.busy ? "#BFDBFE" : parent.down ? Theme.primaryDark : Theme.primary
            }
            contentItem: Item {
                Text {
                    id: repairText
                    anchors.centerIn: parent
                    visible: !backend.busy
                    text: L10n.text.networkRescueRepairAll
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: "white"
                }
                Spinner {
                    anchors.centerIn: parent
                    visible: backend.busy
                    color: "white"
                }
            }
            onClicked: backend.repair()
        }
    }
}
