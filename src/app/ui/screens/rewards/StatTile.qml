import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// An invitation statistic: an icon, its label and its figure with the unit.
PlainPanel {
    id: tile
    property alias label: labelText.text
    property alias value: valueText.text
    property string icon
    implicitHeight: 62
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10
        IconBadge { icon: tile.icon; tint: "#8B5CF6" }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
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
        }
    }
}
