import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The sheet's content: header with its tools, the snapshot's problem, the
// limit, category and level chips, and the entries newest first.
Item {
    id: body
    property alias tools: backend.tools
    property alias protocol: backend.protocol
    property alias backend: backend
    signal closeRequested()

    LogsSheetBackend { id: backend }
    Component.onCompleted: backend.reload()

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.topMargin: 10
        anchors.bottomMargin: 12
        spacing: 8

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 36
            height: 4
            radius: 2
            color: "#CBD5E1"
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    spacing: 8
                    Text {
                        text: L10n.text.logPageTitle
                        font.pixelSize: 16
                        font.weight: Font.Bold
                        color: Theme.text
                    }
                    Rectangle {
                        objectName: "protocolChip"
                        implicitWidth: protocolText.implicitWidth + 14
                        implicitHeight: 20
                        radius: 10
                        color: "#EEF4FF"
                        border.width: 1
                        border.color: Theme.borderAccent
                        Text {
                            id: protocolText
                            anchors.centerIn: parent
                            text: backend.protocolText
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: Theme.accentBlue
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: L10n.text.logPageDesc
                    font.pixelSize: 11
                    color: Theme.textMuted
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
            LogHeaderButton {
                objectName: "clearButton"
                glyph: "\ue16c"
                tip: L10n.text.logClearTooltip
                busy: backend.clearing
                onClicked: backend.clearLogs()
            }
            LogHeaderButton {
                objectName: "probeButton"
                glyph: "\ue80b"
                tip: L10n.text.logExitProbeTooltip
                busy: backend.probing
                onClicked: backend.probeExitIp()
            }
            LogHeaderButton {
                objectName: "tunInfoButton"
                glyph: "\ue88e"
                tip: L10n.text.logTunInfoTooltip
                onClicked: tunInfo.open()
            }
            LogHeaderButton {
                objectName: "reloadButton"
                glyph: "\ue5d5"
                onClicked: backend.reload()
            }
            LogHeaderButton {
                objectName: "closeButton"
                glyph: Theme.iconClose
                onClicked: body.closeRequested()
            }
        }

        Rectangle {
            objectName: "snapshotError"
            Layout.fillWidth: true
            visible: backend.snapshotError.length > 0 && !backend.loading && backend.readError.length === 0
            implicitHeight: snapshotErrorText.implicitHeight + 14
            radius: 10
            color: "#FFFBEB"
            border.width: 1
            border.color: "#FDE68A"
            Text {
                id: snapshotErrorText
                x: 10
                y: 7
                width: parent.width - 20
                text: backend.snapshotError
                font.pixelSize: 11
                color: "#92400E"
                wrapMode: Text.Wrap
            }
        }

        LogChipRow {
            objectName: "limitChips"
            Layout.fillWidth: true
            visible: !backend.loading && backend.readError.length === 0
            chips: backend.limitChips
            onChosen: value => backend.chooseLimit(value)
        }
        LogChipRow {
            objectName: "categoryChips"
            Layout.fillWidth: true
            visible: !backend.loading && backend.total > 0
            chips: backend.categoryChips
            onChosen: value => backend.chooseCategory(value)
        }
        LogChipRow {
            objectName: "levelChips"
            Layout.fillWidth: true
            visible: !backend.loading && backend.total > 0 && backend.levelChips.length > 0
            chips: backend.levelChips
            onChosen: value => backend.chooseLevel(value)
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Spinner {
                objectName: "loadingRing"
                anchors.centerIn: parent
                visible: backend.loading
                width: 26
                height: 26
                lineWidth: 3
            }
            Text {
                objectName: "centredHint"
                anchors.centerIn: parent
                width: parent.width - 40
                visible: !backend.loading && (backend.readError.length > 0 || backend.shownCount === 0)
                text: backend.readError.length > 0 ? backend.readError
                    : backend.total === 0 ? L10n.text.logEmptyHint : L10n.text.logEmptyFilterHint
                color: backend.readError.length > 0 ? Theme.danger : Theme.textMuted
                font.pixelSize: 12
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            ListView {
                id: list
                objectName: "entryList"
                anchors.fill: parent
                visible: !backend.loading && backend.readError.length === 0 && backend.shownCount > 0
                clip: true
                spacing: 10
                model: backend.entries
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: LogEntryCard {
                    required level
                    required timestamp
                    required message
                    required tone
                    width: list.width - 8
                }
            }
        }
    }

    TunInfoDialog {
        id: tunInfo
        sections: backend.tunInfoSections
    }
}
