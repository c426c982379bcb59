import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// The connection logs as a modal bottom sheet over 84 % of the window. Its
// body is built on each opening, so the filters and the limit start afresh.
Popup {
    id: sheet
    property var tools
    property int protocol: 0

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? parent.width : 0
    height: parent ? Math.round(parent.height * 0.84) : 0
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

    contentItem: Loader {
        active: sheet.visible
        sourceComponent: LogsSheetBody {
            tools: sheet.tools
            protocol: sheet.protocol
            onCloseRequested: sheet.close()
        }
    }
}
