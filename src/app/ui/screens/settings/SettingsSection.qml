import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// The Settings section: launch at sign-in and TUN switches, the language and
// protocol pickers, the version card and the network rescue entry. Every
// value is read from the page state; every change goes to it.
Item {
    id: screen
    property var page: App.page
    readonly property var text: L10n.text

    SettingsView {
        id: view
        page: screen.page
    }

    Flickable {
        anchors.fill: parent
        anchors.margins: 16
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 10

            Text {
                text: screen.text.sectionSettings
                font.pixelSize: 20
                font.weight: Font.Bold
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                Layout.bottomMargin: 2
                text: screen.text.settingsSubtitle
                font.pixelSize: 12
                color: Theme.textMuted
                wrapMode: Text.Wrap
            }
            SwitchCard {
                objectName: "launchCard"
                Layout.fillWidth: true
                icon: "\ue8ac"
                title: screen.text.launchAtStartupTitle
                description: screen.text.launchAtStartupDesc
                checked: screen.page ? screen.page.launchAtStartupEnabled : false
                busy: screen.page ? screen.page.launchAtStartupBusy : false
                onToggled: value => screen.page.toggleLaunchAtStartup(value)
            }
            SwitchCard {
                objectName: "tunCard"
                Layout.fillWidth: true
                icon: "\ue1b1"
                title: screen.text.tunModeTitle
                description: screen.text.tunModeDesc
                checked: screen.page ? screen.page.tunModeEnabled : false
                busy: screen.page ? screen.page.tunSwitching : false
                onToggled: screen.page.toggleTunMode()
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                ChoiceCard {
                    objectName: "languageCard"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    icon: "\ue894"
                    title: screen.text.displayLanguageTitle
                    value: view.languageName
                    options: view.languageOptions
                    onPicked: value => screen.page.selectLanguageValue(value)
                }
                ChoiceCard {
                    objectName: "protocolCard"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    icon: "\ue32a"
                    title: screen.text.selectProtocolTitle
                    value: view.protocolName
                    options: view.protocolOptions
                    onPicked: value => screen.page.selectProtocolValue(value)
                }
            }
            ActionCard {
                objectName: "versionCard"
                Layout.fillWidth: true
                icon: "\ue88e"
                title: screen.text.versionTitle
                description: view.versionText
                actionText: screen.text.checkUpdatesBtn
                onAction: screen.page.updates.checkForUpdates()
            }
            ActionCard {
                objectName: "rescueCard"
                Layout.fillWidth: true
                icon: "\ue869"
                tint: Theme.warning
                title: screen.text.networkRescueTitle
                description: screen.text.networkRescueDesc
                actionText: screen.text.networkRescueAction
                onAction: screen.page.openNetworkRescue()
            }
        }
    }
}
