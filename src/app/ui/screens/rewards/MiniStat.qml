import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// A label above a figure, on a pale tile.
Rectangle {
    property alias label: labelText.text
    property alias value: valueText.text
    implicitHeight: 50
    radius: 10
    color: "#F8FAFC"
    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 1
        Item { Layout.fillHeight: true }
        Text {
            id: labelText
            Layout.fillWidth: true
            font.pixelSize: 11
            color: Theme.textMuted
            elide: Text.ElideRight
        }
        Text {
            id: valueText
            Layout.fillWidth: true
            font.pixelSize: 16
            font.weight: Font.Bold
            color: Theme.text
            elide: Text.ElideRight
        }
        Item { Layout.fillHeight: true }
    }
}
