import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// Header with the counts, the level tiles (or the failure text) and the
// close button, which waits while a test runs.
ColumnLayout {
    id: body
    property alias tools: backend.tools
    property alias backend: backend
    signal closeRequested()
    spacing: 12

    FailoverDialogBackend { id: backend }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        Item {
            implicitWidth: 22
            implicitHeight: 22
            Icon {
                anchors.centerIn: parent
                visible: !backend.busy
                text: "\ue8e8"
                size: 22
                color: Theme.primary
            }
            Spinner {
                anchors.centerIn: parent
                visible: backend.busy
                width: 18
                height: 18
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: L10n.fixed.failoverResultTitle
                font.pixelSize: 16
                font.weight: Font.Bold
                color: Theme.text
            }
            Text {
                visible: backend.busy
                text: L10n.fixed.failoverRetesting
                font.pixelSize: 11
                color: Theme.textMuted
            }
            Row {
                objectName: "failoverSummary"
                visible: !backend.busy && backend.error.length === 0
                spacing: 10
                Text {
                    visible: backend.okCount > 0
                    text: L10n.fixed.failoverCountOk + backend.okCount
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.success
                }
                Text {
                    visible: backend.failedCount > 0
                    text: L10n.fixed.failoverCountFailed + backend.failedCount
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.danger
                }
                Text {
                    visible: backend.skippedCount > 0
                    text: L10n.fixed.failoverCountSkipped + backend.skippedCount
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.textFaint
                }
            }
        }
    }

    RowLayout {
        objectName: "failoverError"
        Layout.fillWidth: true
        visible: backend.error.length > 0
        spacing: 8
        Icon {
            Layout.alignment: Qt.AlignTop
            text: "\ue000"
            size: 18
            color: Theme.danger
        }
        Text {
            Layout.fillWidth: true
            text: backend.error
            font.pixelSize: 12
            color: Theme.danger
            wrapMode: Text.Wrap
        }
    }
    ListView {
        id: list
        objectName: "failoverTiles"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: backend.error.length === 0
        clip: true
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        model: backend.tiles
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: FailoverLevelTile {
            required property var modelData
            width: list.width - 6
            result: modelData
            onBreakRequested: backend.breakLevel(modelData.level)
            onRestoreRequested: backend.restoreLevel(modelData.level)
        }
    }
    Item {
        Layout.fillHeight: true
        visible: !list.visible
    }
    Button {
        objectName: "failoverClose"
        Layout.alignment: Qt.AlignRight
        Layout.preferredHeight: 36
        enabled: !backend.busy
        text: L10n.fixed.failoverClose
        font.pixelSize: 13
        background: Rectangle { radius: 10; color: parent.down ? "#E2E8F0" : "#F1F5F9" }
        contentItem: Text {
            leftPadding: 16
            rightPadding: 16
            text: parent.text
            font: parent.font
            color: parent.enabled ? Theme.text : Theme.textFaint
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        onClicked: body.closeRequested()
    }
}
