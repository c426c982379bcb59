import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// A round icon button of the logs sheet's header: a tooltip, and a small
// progress ring in place of the icon while its operation runs.
AbstractButton {
    id: button
    property string glyph
    property string tip
    property bool busy: false
    implicitWidth: 30
    implicitHeight: 30
    enabled: !busy
    hoverEnabled: true
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
    ToolTip.delay: 400
    background: Rectangle {
        radius: width / 2
        color: button.down ? "#DBEAFE" : button.hovered ? Theme.titleHover : "#F1F5F9"
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            visible: !button.busy
            text: button.glyph
            size: 17
            color: button.enabled ? "#475569" : Theme.textFaint
        }
        Spinner {
            anchors.centerIn: parent
            visible: button.busy
            width: 14
            height: 14
        }
    }
}
