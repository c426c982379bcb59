import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// Developer mode only: the last heartbeat with a refresh, the server time,
// and the failover test and cache clear entries.
ColumnLayout {
    id: rows
    property var view
    readonly property var texts: view ? view.texts : ({})
    signal clearCacheClicked()
    // True while a failover test runs; its button shows the spinner meanwhile.
    property bool failoverTestRunning: false
    signal failoverTestClicked()
    spacing: 8

    component TimeRow: Rectangle {
        property string label
        property string value
        default property alias trailing: slot.data
        Layout.fillWidth: true
        implicitHeight: 44
        radius: 12
        color: "#F7FAFE"
        border.width: 1
        border.color: Theme.borderAccent
        Text {
            anchors.verticalCenter: parent.verticalCenter
            x: 12
            text: parent.label
            font.pixelSize: 12
            color: Theme.textMuted
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: 12
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: value
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Item {
                id: slot
                anchors.verticalCenter: parent.verticalCenter
                width: childrenRect.width
                height: 20
            }
        }
    }

    TimeRow {
        label: rows.texts.lastHeartbeat
        value: rows.view ? rows.view.lastHeartbeatText : ""
        Item {
            width: 20
            height: 20
            Icon {
                objectName: "heartbeatRefresh"
                anchors.centerIn: parent
                visible: !rows.view.refreshing
                text: "\ue5d5"
                size: 18
                color: Theme.primary
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    enabled: !rows.view.refreshing
                    cursorShape: Qt.PointingHandCursor
                    onClicked: rows.view.refreshHeartbeat()
                }
            }
            Spinner {
                anchors.centerIn: parent
                visible: rows.view.refreshing
            }
        }
    }
    TimeRow {
        label: rows.texts.serverTime
        value: rows.view ? rows.view.serverTimeText : ""
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        BusyButton {
            objectName: "failoverTestButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: 38
            filled: false
            text: rows.texts.failoverTest
            busy: rows.failoverTestRunning
            onClicked: if (!rows.failoverTestRunning) rows.failoverTestClicked()
        }
        BusyButton {
            objectName: "clearCacheButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: 38
            filled: false
            enabled: !rows.view.clearingCache
            text: rows.view.clearingCache ? rows.texts.clearCacheRunning : rows.texts.clearCache
            onClicked: rows.clearCacheClicked()
        }
    }
}
