import QtQuick
import Miraxo.Ui

// A section whose screen is not built yet: its title on a plain panel.
Item {
    id: screen
    property int section: Enums.Section.Home
    GlassPanel {
        anchors.fill: parent
        anchors.margins: 16
        Text {
            x: 22
            y: 18
            text: L10n.sectionTitles[screen.section]
            font.pixelSize: 20
            font.weight: Font.Bold
            color: Theme.text
        }
        Icon {
            anchors.centerIn: parent
            text: Theme.sectionIcons[screen.section]
            size: 72
            color: "#DBE7F6"
        }
    }
}
