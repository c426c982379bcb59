import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The update prompt: badge, title, the two version chips, what's new (at
// most 130 px, scrolling) with the changelog link, Later and Update Now.
// A tap outside closes it only when the update is not required.
Popup {
    id: popup
    objectName: "updatePrompt"
    property var flow
    readonly property var text: L10n.text

    // Opened and closed from the flow's state; a tap outside closes the
    // popup itself, which the flow then hears about.
    function sync() {
        if (flow.promptOpen) open()
        else close()
    }
    Connections {
        target: popup.flow
        function onPromptChanged() { popup.sync() }
    }
    Component.onCompleted: sync()

    parent: Overlay.overlay
    modal: true
    closePolicy: flow.forced ? Popup.NoAutoClose : (Popup.CloseOnPressOutside | Popup.CloseOnEscape)
    onClosed: if (flow.promptOpen) flow.dismissPrompt()
    anchors.centerIn: parent
    width: 420
    padding: 22
    Overlay.modal: Rectangle { color: Qt.rgba(0.06, 0.09, 0.16, 0.45) }
    background: Rectangle { radius: 18; color: "white"; border.width: 1; border.color: Theme.border }

    contentItem: ColumnLayout {
        spacing: 12
        Rectangle {
            objectName: "updateBadge"
            implicitWidth: badgeRow.implicitWidth + 18
            implicitHeight: 24
            radius: 12
            color: popup.flow.forced ? "#FEE2E2" : "#DBEAFE"
            Row {
                id: badgeRow
                anchors.centerIn: parent
                spacing: 4
                Icon {
                    visible: popup.flow.forced
                    text: Theme.iconWarning
                    size: 14
                    color: Theme.danger
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: popup.flow.forced ? popup.text.updateMustUpdate : popup.text.updateAvailable
                    font.pixelSize: 11
                    font.weight: Font.Bold
                    color: popup.flow.forced ? Theme.danger : Theme.primaryDark
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: popup.flow.prompt.title || ""
            font.pixelSize: 18
            font.weight: Font.Bold
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Row {
            spacing: 8
            VersionChip { text: "v" + (popup.flow.prompt.currentVersion || "") }
            Icon { text: "\ue5c8"; size: 16; color: Theme.textFaint; anchors.verticalCenter: parent.verticalCenter }
            VersionChip { text: "v" + (popup.flow.prompt.version || ""); highlighted: true }
        }
        ColumnLayout {
            visible: popup.flow.promptHasDetails
            Layout.fillWidth: true
            spacing: 6
            Text {
                text: popup.text.updateContentLabel
                font.pixelSize: 11
                font.weight: Font.Bold
                font.letterSpacing: 0.6
                color: Theme.textFaint
            }
            Flickable {
                objectName: "updateContent"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(130, contentText.implicitHeight)
                contentHeight: contentText.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Text {
                    id: contentText
                    width: parent.width
                    text: popup.flow.prompt.content || ""
                    font.pixelSize: 13
                    lineHeight: 1.3
                    color: "#334155"
                    wrapMode: Text.Wrap
                }
            }
            Text {
                objectName: "changelogLink"
                visible: (popup.flow.prompt.changelogUrl || "") !== ""
                text: popup.text.updateViewChangelog
                font.pixelSize: 12
                font.underline: linkArea.containsMouse
                color: Theme.primary
                MouseArea {
                    id: linkArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: popup.flow.openChangelog()
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 10
            Item { Layout.fillWidth: true }
            PillButton {
                objectName: "laterButton"
                visible: !popup.flow.forced
                primary: false
                text: popup.text.updateLater
                onClicked: popup.flow.dismissPrompt()
            }
            PillButton {
                objectName: "updateNowButton"
                text: popup.text.updateNow
                onClicked: popup.flow.updateNow()
            }
        }
    }
}
