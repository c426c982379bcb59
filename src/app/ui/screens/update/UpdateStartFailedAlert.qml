import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// The hand-over could not start: the error with the marker and script paths
// (selectable, for diagnosis); the app keeps running.
Popup {
    id: alert
    property var flow

    parent: Overlay.overlay
    visible: flow.startFailedText !== ""
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    width: 400
    padding: 22
    Overlay.modal: Rectangle { color: Qt.rgba(0.06, 0.09, 0.16, 0.45) }
    background: Rectangle { radius: 18; color: "white"; border.width: 1; border.color: Theme.border }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: L10n.text.updateStartFailedTitle
            font.pixelSize: 16
            font.weight: Font.Bold
            color: Theme.text
            wrapMode: Text.Wrap
        }
        TextEdit {
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            text: alert.flow.startFailedText
            font.pixelSize: 12
            color: "#334155"
            wrapMode: TextEdit.Wrap
        }
        PillButton {
            Layout.alignment: Qt.AlignRight
            text: L10n.text.iUnderstand
            onClicked: alert.flow.closeStartFailed()
        }
    }
}
