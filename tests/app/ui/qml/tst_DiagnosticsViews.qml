import QtQuick
import QtTest
import Miraxo.Ui

// Rules the diagnostics views own: the chat input (what sending does to the
// field, everything waiting while a send runs, Enter breaking the line) and
// the failover tiles' one action.
Item {
    id: root
    width: 600
    height: 500

    QtObject {
        id: chat
        property bool sending: false
        property bool hasQuote: false
        property string quoteWho
        property string quoteContent
        property var sent: []
        property bool accept: true
        function sendText(text) { sent = sent.concat([text]); return accept }
        function limitInput(text) { return text.length > 1000 ? text.substring(0, 1000) : text }
        function pickAndSendImage() {}
        function clearQuote() { hasQuote = false }
    }

    ChatInputBar {
        id: input
        width: 500
        view: chat
    }

    Column {
        y: 200
        width: 480
        spacing: 8
        FailoverLevelTile {
            id: brokenTile
            width: parent.width
            result: ({ level: 1, title: "L1", status: 1, badge: "断开", action: 1, marked: true, address: "a", message: "x", elapsed: "5ms" })
        }
        FailoverLevelTile {
            id: skippedTile
            width: parent.width
            result: ({ level: 4, title: "L4", status: 2, badge: "跳过", action: 0, marked: false, address: "b", message: "", elapsed: "" })
        }
        FailoverLevelTile {
            id: okTile
            width: parent.width
            result: ({ level: 2, title: "L2", status: 0, badge: "畅通", action: 2, marked: false, address: "c", message: "", elapsed: "9ms" })
        }
    }
    SignalSpy { id: restoreSpy; target: brokenTile; signalName: "restoreRequested" }
    SignalSpy { id: breakSpy; target: okTile; signalName: "breakRequested" }

    TestCase {
        name: "DiagnosticsViews"
        when: windowShown

        function test_sendClearsTheFieldOnlyWhenTheViewTookIt() {
            const field = findChild(input, "supportField")
            const send = findChild(input, "sendButton")
            chat.sent = []
            field.text = "hello"
            chat.accept = false
            mouseClick(send)
            compare(chat.sent, ["hello"])
            compare(field.text, "hello")
            chat.accept = true
            mouseClick(send)
            compare(field.text, "")
        }

        function test_enterBreaksTheLineInsteadOfSending() {
            const field = findChild(input, "supportField")
            chat.sent = []
            field.text = ""
            field.forceActiveFocus()
            keyClick("a")
            keyClick(Qt.Key_Return)
            keyClick("b")
            compare(field.text, "a\nb")
            compare(chat.sent, [])
        }

        function test_everythingWaitsWhileASendRuns() {
            chat.sending = true
            verify(!findChild(input, "supportField").enabled)
            verify(!findChild(input, "sendButton").enabled)
            verify(!findChild(input, "imageButton").enabled)
            chat.sending = false
            verify(findChild(input, "sendButton").enabled)
        }

        function test_theCounterFollowsTheCutText() {
            const field = findChild(input, "supportField")
            field.text = "x".repeat(1200)
            compare(field.text.length, 1000)
            compare(findChild(input, "charCounter").text, "1000/1000")
            field.text = ""
        }

        function test_eachTileOffersItsOneAction() {
            const restore = findChild(brokenTile, "tileAction")
            verify(restore.visible)
            compare(restore.text, "恢复")
            mouseClick(restore)
            compare(restoreSpy.count, 1)
            verify(!findChild(skippedTile, "tileAction").visible)
            const cut = findChild(okTile, "tileAction")
            compare(cut.text, "断开")
            mouseClick(cut)
            compare(breakSpy.count, 1)
        }
    }
}
