import QtQuick
import Miraxo.Ui

// What stands for an image that cannot be shown.
Column {
    spacing: 4
    Icon {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "\ue3ad"
        size: 36
        color: "#94A3B8"
    }
}
