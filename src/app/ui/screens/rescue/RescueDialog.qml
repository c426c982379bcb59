import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// The network rescue dialog: built on each opening, it checks the network
// set-up right away and offers a one-click repair.
Popup {
    id: dialog
    property var tools

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    width: 460
    padding: 22
    Overlay.modal: Rectangle { color: Qt.rgba(0.06, 0.09, 0.16, 0.45) }
    background: Rectangle {
        radius: 18
        color: "white"
        border.width: 1
        border.color: Theme.border
    }

    contentItem: Loader {
        active: dialog.visible
        sourceComponent: RescueDialogBody {
            tools: dialog.tools
            onCloseRequested: dialog.close()
        }
    }
}
