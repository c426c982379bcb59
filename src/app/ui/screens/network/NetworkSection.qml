import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The Network section: where the connection goes (region, mode, last sync),
// the traffic mode, automatic region selection and the regions by continent.
Item {
    id: screen
    property NetworkDashboardView view: NetworkDashboardView { page: App.page }

    GlassPanel {
        anchors.fill: parent
        anchors.margins: 16

        Text {
            id: title
            x: 20
            y: 18
            text: screen.view.title
            font.pixelSize: 20
            font.weight: Font.Bold
            color: Theme.text
        }

        Flickable {
            id: scroller
            anchors.top: title.bottom
            anchors.topMargin: 12
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            clip: true
            contentWidth: width
            contentHeight: body.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { width: 4; policy: ScrollBar.AsNeeded }

            ColumnLayout {
                id: body
                x: 20
                width: scroller.width - 40
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    SummaryCard {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 30
                        label: screen.view.regionLabel
                        value: screen.view.regionText
                        valueName: "regionCardValue"
                    }
                    SummaryCard {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 25
                        label: screen.view.modeLabel
                        value: screen.view.modeText
                    }
                    SummaryCard {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 31
                        label: screen.view.syncedLabel
                        value: screen.view.syncedText
                        valueName: "syncedCardValue"
                        Item {
                            width: 22
                            height: 22
                            Icon {
                                objectName: "syncIcon"
                                anchors.centerIn: parent
                                visible: !screen.view.syncing
                                text: "\ue627"
                                size: 18
                                color: syncArea.containsMouse ? Theme.primaryDark : Theme.primary
                                MouseArea {
                                    id: syncArea
                                    objectName: "syncArea"
                                    anchors.fill: parent
                                    anchors.margins: -3
                                    hoverEnabled: true
                                    enabled: !screen.view.syncing
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: screen.view.sync()
                                }
                            }
                            Spinner {
                                objectName: "syncSpinner"
                                anchors.centerIn: parent
                                visible: screen.view.syncing
                                width: 16
                                height: 16
                            }
                        }
                    }
                }

                Text {
                    Layout.topMargin: 4
                    text: screen.view.selectModeLabel
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    ChoiceButton {
                        objectName: "smartButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: screen.view.smartTitle
                        highlighted: screen.view.mode === Enums.Mode.Smart
                        onClicked: screen.view.selectMode(Enums.Mode.Smart)
                    }
                    ChoiceButton {
                        objectName: "globalButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: screen.view.globalTitle
                        highlighted: screen.view.mode === Enums.Mode.Global
                        onClicked: screen.view.selectMode(Enums.Mode.Global)
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: screen.view.modeDescription
                    font.pixelSize: 12
                    lineHeight: 1.2
                    color: Theme.textMuted
                    wrapMode: Text.Wrap
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    spacing: 10
                    Text {
                        text: screen.view.autoLabel
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Theme.text
                    }
                    Item { Layout.fillWidth: true }
                    ChoiceButton {
                        objectName: "autoButton"
                        implicitHeight: 32
                        text: screen.view.autoButtonText
                        highlighted: screen.view.autoSelect
                        onClicked: screen.view.toggleAutoSelect()
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: screen.view.autoHint
                    font.pixelSize: 12
                    color: Theme.textMuted
                    wrapMode: Text.Wrap
                }

                Text {
                    objectName: "noRegionText"
                    Layout.fillWidth: true
                    Layout.topMargin: 24
                    visible: !screen.view.hasRegions
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.view.emptyText
                    font.pixelSize: 13
                    color: Theme.textMuted
                    wrapMode: Text.Wrap
                }

                Repeater {
                    model: screen.view.groups
                    ColumnLayout {
                        required property string heading
                        required property var tiles
                        required property int index
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        spacing: 8
                        Text {
                            text: heading
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: Theme.textMuted
                        }
                        Grid {
                            id: grid
                            Layout.fillWidth: true
                            visible: tiles.length > 0
                            columns: 4
                            spacing: 8
                            readonly property real tileWidth: (width - 24) / 4
                            Repeater {
                                model: tiles
                                RegionTile {
                                    required property var modelData
                                    objectName: "regionTile_" + modelData.code
                                    width: grid.tileWidth
                                    name: modelData.name
                                    flag: modelData.flag
                                    selected: modelData.selected
                                    onClicked: screen.view.selectRegion(modelData.code)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
