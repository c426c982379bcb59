import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The note about the virtual adapter feature: three bulleted sections that
// scroll together, closed by its button.
Popup {
    id: dialog
    property var sections: []

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(560, (parent ? parent.width : 560) - 40)
    height: Math.min(640, (parent ? parent.height : 640) - 40)
    padding: 20
    Overlay.modal: Rectangle { color: Qt.rgba(0.06, 0.09, 0.16, 0.35) }

    background: Rectangle {
        radius: 18
        color: "white"
        border.width: 1
        border.color: Theme.border
    }

    contentItem: ColumnLayout {
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: L10n.text.logTunInfoTitle
                font.pixelSize: 16
                font.weight: Font.Bold
                color: Theme.text
                wrapMode: Text.Wrap
            }
            LogHeaderButton {
                objectName: "tunInfoClose"
                glyph: Theme.iconClose
                onClicked: dialog.close()
            }
        }
        Text {
            Layout.fillWidth: true
            text: L10n.text.logTunInfoBody
            font.pixelSize: 12
            color: Theme.textMuted
            wrapMode: Text.Wrap
        }
        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: sectionColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            ColumnLayout {
                id: sectionColumn
                width: flick.width - 10
                spacing: 12
                Repeater {
                    model: dialog.sections
                    ColumnLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            text: modelData.title
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: Theme.text
                        }
                        Repeater {
                            model: modelData.items
                            RowLayout {
                                required property string modelData
                                Layout.fillWidth: true
                                spacing: 6
                                Text {
                                    Layout.alignment: Qt.AlignTop
                                    text: "•"
                                    font.pixelSize: 12
                                    color: Theme.primary
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: modelData
                                    font.pixelSize: 12
                                    color: "#334155"
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }
            }
        }
        Button {
            objectName: "tunInfoGotIt"
            Layout.alignment: Qt.AlignRight
            Layout.preferredHeight: 34
            text: L10n.text.iUnderstand
            font.pixelSize: 13
            font.weight: Font.DemiBold
            background: Rectangle { radius: 10; color: parent.down ? Theme.primaryDark : Theme.primary }
            contentItem: Text {
                leftPadding: 12
                rightPadding: 12
                text: parent.text
                font: parent.font
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: dialog.close()
        }
    }
}
