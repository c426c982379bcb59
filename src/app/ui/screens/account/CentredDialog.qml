import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// A small modal dialog: a title, a body (put inside), and a cancel and a
// confirm button; only the confirm button emits `confirmed`.
Popup {
    id: dialog
    property string title
    property string cancelText
    property string confirmText
    property bool danger: false
    default property alias body: bodyColumn.data
    signal confirmed()

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: 360
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: 22
    Overlay.modal: Rectangle { color: Qt.rgba(0.06, 0.09, 0.16, 0.35) }
    background: Rectangle { radius: 18; color: "white"; border.width: 1; border.color: Theme.border }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: dialog.title
            font.pixelSize: 16
            font.weight: Font.Bold
            color: Theme.text
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            id: bodyColumn
            Layout.fillWidth: true
            spacing: 8
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 10
            Item { Layout.fillWidth: true }
            Button {
                objectName: "dialogCancel"
                text: dialog.cancelText
                font.pixelSize: 13
                implicitHeight: 36
                background: Rectangle { radius: 10; color: parent.down ? "#E2E8F0" : "#F1F5F9" }
                contentItem: Text {
                    text: parent.text
                    font: parent.font
                    color: Theme.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    leftPadding: 8
                    rightPadding: 8
                }
                onClicked: dialog.close()
            }
            Button {
                objectName: "dialogConfirm"
                text: dialog.confirmText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                implicitHeight: 36
                background: Rectangle {
                    radius: 10
                    color: dialog.danger ? (parent.down ? "#B91C1C" : Theme.danger)
                                         : (parent.down ? Theme.primaryDark : Theme.primary)
                }
                contentItem: Text {
                    text: parent.text
                    font: parent.font
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    leftPadding: 8
                    rightPadding: 8
                }
                onClicked: { dialog.confirmed(); dialog.close() }
            }
        }
    }
}
