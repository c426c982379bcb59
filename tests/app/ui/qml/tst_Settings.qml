import QtQuick
import QtTest
import Miraxo.Ui

// The settings screen's own rules over a stand-in page: each switch has its
// own busy state, the menus call back also for the current choice, and the
// update check is always available.
Item {
    id: root
    width: 478
    height: 508

    QtObject {
        id: page
        property bool launchAtStartupEnabled: false
        property bool launchAtStartupBusy: false
        property bool tunModeEnabled: true
        property bool tunSwitching: false
        property var calls: []
        property QtObject updates: QtObject {
            function checkForUpdates() { page.calls = page.calls.concat(["check"]) }
        }
        function toggleLaunchAtStartup(v) { calls = calls.concat(["launch:" + v]) }
        function toggleTunMode() { calls = calls.concat(["tun"]) }
        function selectLanguageValue(v) { calls = calls.concat(["language:" + v]) }
        function selectProtocolValue(v) { calls = calls.concat(["protocol:" + v]) }
        function openNetworkRescue() { calls = calls.concat(["rescue"]) }
    }

    SettingsSection {
        id: screen
        anchors.fill: parent
        page: page
    }

    TestCase {
        name: "Settings"
        when: windowShown

        function find(parentItem, name) {
            const item = findChild(parentItem, name)
            verify(item, name)
            return item
        }
        function init() {
            page.calls = []
            page.launchAtStartupBusy = false
            page.tunSwitching = false
        }

        function test_tunBusyLeavesTheLaunchSwitchFree() {
            const launch = find(screen, "launchCard")
            const tun = find(screen, "tunCard")
            page.tunSwitching = true
            verify(!find(tun, "switch").enabled)
            verify(find(tun, "switchSpinner").visible)
            verify(find(launch, "switch").enabled)
            verify(!find(launch, "switchSpinner").visible)
            mouseClick(find(tun, "switch"))
            mouseClick(find(launch, "switch"))
            compare(page.calls, ["launch:true"])
            page.tunSwitching = false
            mouseClick(find(tun, "switch"))
            compare(page.calls, ["launch:true", "tun"])
        }

        function test_launchBusyLocksOnlyItsOwnSwitch() {
            page.launchAtStartupBusy = true
            verify(!find(find(screen, "launchCard"), "switch").enabled)
            verify(find(find(screen, "tunCard"), "switch").enabled)
        }

        function test_checkUpdatesAndRescueAlwaysCall() {
            page.launchAtStartupBusy = true
            page.tunSwitching = true
            const version = find(screen, "versionCard")
            mouseClick(find(version, "actionButton"))
            mouseClick(find(version, "actionCardDescription"))  // the rest of the card does nothing
            mouseClick(find(find(screen, "rescueCard"), "actionButton"))
            compare(page.calls, ["check", "rescue"])
        }

        function test_pickingTheCurrentLanguageStillCalls() {
            const card = find(screen, "languageCard")
            compare(card.options.length, 5)
            const chosen = card.options.filter(o => o.chosen)
            compare(chosen.length, 1)
            card.picked(chosen[0].value)
            compare(page.calls, ["language:" + chosen[0].value])
            compare(find(screen, "protocolCard").options.length, 3)
        }
    }
}
