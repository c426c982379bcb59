import QtQuick
import Miraxo.Ui

// A rounded tile holding one icon glyph, the settings rows' leading mark.
Rectangle {
    property string icon
    property color tint: Theme.primary
    implicitWidth: 34
    implicitHeight: 34
    radius: 10
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.1)
    Icon {
        anchors.centerIn: parent
        text: parent.icon
        size: 19
        color: parent.tint
    }
}
