import QtQuick
import Miraxo.Ui

// The sign-in or account page until its own screen lands.
Item {
    id: surface
    property int kind: Enums.Surface.Auth
    property string accountName
    GlassPanel {
        anchors.fill: parent
        anchors.margins: 16
        accented: true
        Column {
            anchors.centerIn: parent
            spacing: 12
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                text: surface.kind === Enums.Surface.Auth ? Theme.iconLogin : "\ue7fd"
                size: 56
                color: Theme.primary
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: surface.kind === Enums.Surface.Auth ? L10n.text.loginRegister : surface.accountName
                font.pixelSize: 18
                font.weight: Font.Bold
                color: Theme.text
            }
        }
    }
}
