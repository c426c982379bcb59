import QtQuick
import QtTest
import Miraxo.Ui

// The shell's own rules over stand-in page objects: badges, highlights,
// title bar buttons, the footer before the configuration, and the sheet.
Item {
    id: root
    width: 650
    height: 550

    QtObject {
        id: page
        property int section: Enums.Section.Home
        property int surface: Enums.Surface.None
        property bool signedIn: false
        property bool devModeUnlocked: false
        property int unreadBlogCount: 0
        property var chosen: []
        function selectSection(s) { chosen = chosen.concat([s]); section = s; surface = Enums.Surface.None }
        function openUserSurface() { surface = signedIn ? Enums.Surface.Account : Enums.Surface.Auth }
        function logout() {}
        function openLogs() {}
    }
    QtObject {
        id: sink
        property int noticeSerial: 0
        property int noticeType: 0
        property string noticeTitle
        property string noticeMessage
        property bool sheetOpen: false
        property string sheetTitle: "Switch to Global Mode"
        property string sheetMessage
        property string sheetCancelText: "Cancel"
        property string sheetConfirmText: "Confirm"
        property bool dialogOpen: false
        property string dialogTitle
        property string dialogBody
        property string dialogButtonText: "Got it"
        property int floatingSerial: 0
        property string floatingText
        property var answers: []
        signal noticeChanged()
        signal sheetChanged()
        signal dialogChanged()
        signal floatingChanged()
        function answerSheet(v) { answers = answers.concat([v]); sheetOpen = false; sheetChanged() }
        function dismissSheet() { answers = answers.concat(["dismissed"]); sheetOpen = false; sheetChanged() }
        function closeDialog() { dialogOpen = false; dialogChanged() }
    }

    Shell {
        id: shell
        anchors.fill: parent
        page: page
        shell: null  // before the main page's view helpers exist
        ui: sink
    }
    SignalSpy { id: closeSpy; target: shell; signalName: "closeRequested" }
    SignalSpy { id: minimizeSpy; target: shell; signalName: "minimizeRequested" }

    TestCase {
        name: "Shell"
        when: windowShown

        function find(name) {
            const item = findChild(shell, name)
            verify(item, name)
            return item
        }

        function test_messagesBadge_data() {
            return [
                { tag: "none", unread: 0, visible: false, text: "0" },
                { tag: "99", unread: 99, visible: true, text: "99" },
                { tag: "100", unread: 100, visible: true, text: "99+" },
            ]
        }
        function test_messagesBadge(data) {
            page.unreadBlogCount = data.unread
            const item = find("sectionItem" + Enums.Section.Messages)
            compare(findChild(item, "countBadge").visible, data.visible)
            compare(findChild(item, "countBadgeText").text, data.text)
            compare(findChild(find("sectionItem" + Enums.Section.Home), "countBadge").visible, false)
        }

        function test_highlightFollowsTheSectionUntilASurfaceCovers() {
            page.surface = Enums.Surface.None
            page.section = Enums.Section.Network
            verify(find("sectionItem1").highlighted)
            verify(!find("sectionItem0").highlighted)
            mouseClick(find("accountCard"))
            compare(page.surface, Enums.Surface.Auth)
            for (let i = 0; i < 7; ++i) verify(!find("sectionItem" + i).highlighted, "item " + i)
            mouseClick(find("sectionItem3"))
            compare(page.surface, Enums.Surface.None)
            compare(page.section, Enums.Section.Messages)
            verify(find("sectionItem3").highlighted)
        }

        function test_titleBarButtonsActOnReleaseOverThem() {
            closeSpy.clear()
            const close = find("closeButton")
            mousePress(close)
            compare(closeSpy.count, 0, "a press alone does nothing")
            mouseMove(close, -200, 10)
            mouseRelease(close, -200, 10)
            compare(closeSpy.count, 0, "released elsewhere: nothing")
            mouseClick(close)
            compare(closeSpy.count, 1)
            minimizeSpy.clear()
            mouseDoubleClickSequence(find("titleBar"), 300, 20)
            compare(minimizeSpy.count, 0, "a double click on the bar neither minimises nor maximises")
            mouseClick(find("minimizeButton"))
            compare(minimizeSpy.count, 1)
        }

        function test_beforeTheConfigurationLoads() {
            compare(find("versionFooter").text, "v")
            const bar = find("titleBar")
            compare(bar.appName, "MiraxoVPN")
        }

        function test_logsLinkOnlyInDeveloperMode() {
            page.devModeUnlocked = false
            verify(!find("logsLink").visible)
            page.devModeUnlocked = true
            verify(find("logsLink").visible)
            page.devModeUnlocked = false
        }

        function test_sheetButtonsAnswerAndATapOutsideDismisses() {
            sink.answers = []
            sink.sheetOpen = true
            sink.sheetChanged()
            const confirm = findChild(shell, "sheetConfirm")
            tryVerify(() => confirm && confirm.visible)
            mouseClick(confirm)
            compare(sink.answers, [true])
            sink.sheetOpen = true
            sink.sheetChanged()
            wait(250)
            mouseClick(shell, 300, 60)  // the dimmed area above the sheet
            tryCompare(sink, "answers", [true, "dismissed"])
        }

        function test_heartbeatDialogIgnoresTapsOutside() {
            sink.dialogOpen = true
            sink.dialogChanged()
            const button = findChild(shell, "dialogButton")
            tryVerify(() => button && button.visible)
            mouseClick(shell, 20, 20)
            verify(sink.dialogOpen, "a tap outside leaves it open")
            mouseClick(button)
            verify(!sink.dialogOpen)
        }

        function test_aNewNoticeReplacesTheShownOne() {
            sink.noticeType = Enums.NoticeType.Failure
            sink.noticeTitle = "First"
            sink.noticeChanged()
            const card = findChild(shell, "noticeCard")
            verify(card.visible)
            sink.noticeType = Enums.NoticeType.Info
            sink.noticeTitle = "Second"
            sink.noticeChanged()
            compare(findChild(shell, "noticeTitle").text, "Second")
            verify(card.visible)
        }
    }
}
