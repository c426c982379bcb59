import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// The lucky draw: title, rule line, the draw button, the last outcome and
// today's statistics.
GlassPanel {
    id: card
    property var view
    accented: true
    implicitHeight: body.implicitHeight + 28

    ColumnLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            IconBadge { icon: "\ue8f6"; tint: "#F59E0B" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: L10n.text.freeMembershipTime
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: Theme.text
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    text: L10n.text.dailyLimitOnce
                    font.pixelSize: 11
                    color: Theme.textMuted
                    wrapMode: Text.Wrap
                }
            }
        }
        PillButton {
            objectName: "drawButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            fontSize: 14
            text: card.view.drawButtonText
            busy: card.view.drawing
            enabled: card.view.drawEnabled
            onClicked: card.view.draw()
        }
        Rectangle {
            objectName: "drawResult"
            Layout.fillWidth: true
            visible: card.view.resultText !== ""
            implicitHeight: resultRow.implicitHeight + 16
            radius: 10
            color: card.view.won ? "#FEF3C7" : "#F1F5F9"
            RowLayout {
                id: resultRow
                anchors.fill: parent
                anchors.margins: 8
                anchors.leftMargin: 12
                spacing: 8
                Icon {
                    text: card.view.won ? "\uea65" : "\ue812"
                    size: 20
                    color: card.view.won ? "#D97706" : Theme.textMuted
                }
                Text {
                    Layout.fillWidth: true
                    text: card.view.resultText
                    font.pixelSize: 12
                    color: card.view.won ? "#92400E" : Theme.text
                    wrapMode: Text.Wrap
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            MiniStat {
                objectName: "todayCount"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: L10n.text.todayClaimCount
                value: card.view.todayCountText
            }
            MiniStat {
                objectName: "totalHours"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: L10n.text.totalClaimHours
                value: card.view.totalHoursText
            }
        }
    }
}
