import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// The failover test's results, level by level; a level can be marked broken
// or restored and the test runs again. Built on each opening, so the marks
// go when it closes.
Popup {
    id: dialog
    property var tools

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    width: Math.min(480, (parent ? parent.width : 480) - 40)
    height: Math.min(620, (parent ? parent.height : 620) - 40)
    padding: 20
    Overlay.modal: Rectangle { color: Qt.rgba(0.06, 0.09, 0.16, 0.45) }
    background: Rectangle {
        radius: 18
        color: "white"
        border.width: 1
        border.color: Theme.border
    }

    contentItem: Loader {
        active: dialog.visible
        sourceComponent: FailoverDialogBody {
            tools: dialog.tools
            onCloseRequested: dialog.close()
        }
    }
}
