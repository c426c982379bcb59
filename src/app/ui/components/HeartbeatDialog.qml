import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The blocking dialog after repeated heartbeat failures: only its button
// closes it (no tap outside, no Escape).
Popup {
    id: dialog
    property string title
    property string body
    property string buttonText
    signal acknowledged()

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    width: 380
    padding: 24
    Overlay.modal: Rectangle { color: Qt.rgba(0.06, 0.09, 0.16, 0.45) }

    background: Rectangle {
        radius: 18
        color: "white"
        border.width: 1
        border.color: Theme.border
    }

    contentItem: ColumnLayout {
        spacing: 12
        RowLayout {
            spacing: 10
            Rectangle {
                width: 36
                height: 36
                radius: 18
                color: "#FFEDD5"
                Icon {
                    anchors.centerIn: parent
                    text: Theme.iconWarning
                    size: 22
                    color: "#EA580C"
                }
            }
            Text {
                Layout.fillWidth: true
                text: dialog.title
                font.pixelSize: 16
                font.weight: Font.Bold
                color: Theme.text
                wrapMode: Text.Wrap
            }
        }
        Text {
            Layout.fillWidth: true
            text: dialog.body
            font.pixelSize: 13
            lineHeight: 1.3
            color: "#334155"
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "dialogButton"
            Layout.alignment: Qt.AlignRight
            Layout.preferredWidth: 120
            Layout.preferredHeight: 38
            text: dialog.buttonText
            font.pixelSize: 13
            font.weight: Font.DemiBold
            background: Rectangle { radius: 12; color: parent.down ? Theme.primaryDark : Theme.primary }
            contentItem: Text {
                text: parent.text
                font: parent.font
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: {
                dialog.close()
                dialog.acknowledged()
            }
        }
    }
}
