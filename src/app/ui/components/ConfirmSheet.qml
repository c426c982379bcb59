import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// A modal bottom sheet with a question and two buttons side by side. The
// buttons answer false and true; closing it any other way (tapping outside,
// Escape) answers nothing.
Popup {
    id: sheet
    property string title
    property string message
    property string cancelText
    property string confirmText
    signal answered(bool confirmed)
    signal dismissed()

    property bool _answered: false
    function answer(value) {
        _answered = true
        close()
        answered(value)
    }
    onOpened: _answered = false
    onClosed: if (!_answered) dismissed()

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? parent.width : 0
    x: 0
    y: parent ? parent.height - height : 0
    padding: 0
    Overlay.modal: Rectangle { color: Qt.rgba(0.06, 0.09, 0.16, 0.35) }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160 } }

    background: Rectangle {
        color: "white"
        radius: 20
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 20
            color: "white"
        }
    }

    contentItem: ColumnLayout {
        spacing: 10
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            width: 36
            height: 4
            radius: 2
            color: "#CBD5E1"
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: sheet.title
            font.pixelSize: 17
            font.weight: Font.Bold
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: sheet.message
            font.pixelSize: 13
            lineHeight: 1.3
            color: Theme.textMuted
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 6
            Layout.bottomMargin: 22
            spacing: 12
            Button {
                objectName: "sheetCancel"
                Layout.fillWidth: true
                Layout.preferredWidth: 1  // the two share the row equally
                Layout.preferredHeight: 40
                text: sheet.cancelText
                font.pixelSize: 13
                background: Rectangle { radius: 12; color: parent.down ? "#E2E8F0" : "#F1F5F9" }
                contentItem: Text {
                    text: parent.text
                    font: parent.font
                    color: Theme.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: sheet.answer(false)
            }
            Button {
                objectName: "sheetConfirm"
                Layout.fillWidth: true
                Layout.preferredWidth: 1  // the two share the row equally
                Layout.preferredHeight: 40
                text: sheet.confirmText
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
                onClicked: sheet.answer(true)
            }
        }
    }
}
