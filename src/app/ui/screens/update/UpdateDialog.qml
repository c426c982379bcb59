import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The download dialog; no tap outside closes it. Its body follows the phase:
// downloading (bar, percentage, speed, sizes, Cancel unless required),
// extracting, ready (Restart Now) and error (Later unless required, Retry).
Popup {
    id: popup
    objectName: "updateDialog"
    property var flow
    readonly property var text: L10n.text
    readonly property int phase: flow.phase

    parent: Overlay.overlay
    visible: flow.dialogOpen
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    width: 420
    padding: 22
    Overlay.modal: Rectangle { color: Qt.rgba(0.06, 0.09, 0.16, 0.45) }
    background: Rectangle { radius: 18; color: "white"; border.width: 1; border.color: Theme.border }

    contentItem: ColumnLayout {
        spacing: 14
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            IconBadge {
                icon: popup.phase === UpdateFlow.Error ? Theme.iconWarning
                      : popup.phase === UpdateFlow.Ready ? Theme.iconCheck : "\ue2c4"
                tint: popup.phase === UpdateFlow.Error ? Theme.danger
                      : popup.phase === UpdateFlow.Ready ? Theme.success : Theme.primary
            }
            Text {
                objectName: "dialogTitle"
                Layout.fillWidth: true
                text: popup.flow.dialogTitle
                font.pixelSize: 16
                font.weight: Font.Bold
                color: Theme.text
                elide: Text.ElideRight
            }
            VersionChip { text: "v" + popup.flow.latestVersion; highlighted: true }
        }

        // downloading and extracting
        ColumnLayout {
            visible: popup.phase === UpdateFlow.Downloading || popup.phase === UpdateFlow.Extracting
            Layout.fillWidth: true
            spacing: 8
            ProgressTrack {
                objectName: "progressBar"
                Layout.fillWidth: true
                value: popup.phase === UpdateFlow.Downloading ? popup.flow.progress : -1
            }
            RowLayout {
                visible: popup.phase === UpdateFlow.Downloading
                Layout.fillWidth: true
                Text {
                    objectName: "percentText"
                    text: popup.flow.percentText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "speedText"
                    visible: text !== ""
                    text: popup.flow.speedText
                    font.pixelSize: 12
                    color: Theme.textMuted
                }
            }
            Text {
                objectName: "sizeText"
                visible: popup.phase === UpdateFlow.Downloading && text !== ""
                text: popup.flow.sizeText
                font.pixelSize: 12
                color: Theme.textMuted
            }
            Text {
                visible: popup.phase === UpdateFlow.Extracting
                Layout.fillWidth: true
                text: popup.text.updateExtractingHint
                font.pixelSize: 13
                color: Theme.textMuted
                wrapMode: Text.Wrap
            }
        }

        // ready
        Text {
            visible: popup.phase === UpdateFlow.Ready
            Layout.fillWidth: true
            text: popup.text.updateReadyMessage
            font.pixelSize: 13
            lineHeight: 1.3
            color: "#334155"
            wrapMode: Text.Wrap
        }

        // error
        Text {
            objectName: "errorText"
            visible: popup.phase === UpdateFlow.Error
            Layout.fillWidth: true
            text: popup.flow.errorText
            font.pixelSize: 13
            lineHeight: 1.3
            color: "#B91C1C"
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Item { Layout.fillWidth: true }
            PillButton {
                objectName: "cancelButton"
                visible: popup.phase === UpdateFlow.Downloading && !popup.flow.forced
                primary: false
                text: popup.text.cancelLabel
                onClicked: popup.flow.cancel()
            }
            PillButton {
                objectName: "laterButton"
                visible: popup.phase === UpdateFlow.Error && !popup.flow.forced
                primary: false
                text: popup.text.updateLater
                onClicked: popup.flow.later()
            }
            PillButton {
                objectName: "retryButton"
                visible: popup.phase === UpdateFlow.Error
                text: popup.text.supportRetry
                onClicked: popup.flow.retry()
            }
            Row {
                visible: popup.phase === UpdateFlow.Ready && popup.flow.launching
                spacing: 8
                Spinner { anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: popup.text.updatePreparingRestart
                    font.pixelSize: 12
                    color: Theme.textMuted
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            PillButton {
                objectName: "restartButton"
                visible: popup.phase === UpdateFlow.Ready
                enabled: !popup.flow.launching
                text: popup.text.updateRestartNow
                onClicked: popup.flow.restartNow()
            }
        }
    }
}
