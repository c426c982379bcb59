import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// A filled button that shows a small spinner instead of its text while
// `busy`, and is disabled then.
Button {
    id: button
    property bool busy: false
    property bool filled: true
    enabled: !busy
    implicitHeight: 42
    font.pixelSize: 14
    font.weight: Font.DemiBold
    background: Rectangle {
        radius: 12
        color: !button.filled ? (button.down ? "#E2E8F0" : "#F1F5F9")
             : !button.enabled ? "#93B4EE" : button.down ? Theme.primaryDark : Theme.primary
        border.width: button.filled ? 0 : 1
        border.color: Theme.borderAccent
    }
    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Text {
            id: label
            anchors.fill: parent
            visible: !button.busy
            text: button.text
            font: button.font
            color: button.filled ? "white" : Theme.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        Spinner {
            objectName: "busySpinner"
            anchors.centerIn: parent
            visible: button.busy
            color: button.filled ? "white" : Theme.primary
        }
    }
}
