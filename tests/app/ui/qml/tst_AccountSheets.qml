import QtQuick
import QtTest
import Miraxo.Ui

// The account page's view rules: only the change-password sheet's confirm
// button confirms, its fields are emptied on close, the developer chain asks
// the view for the code, and a running removal disables every delete.
Item {
    id: root
    width: 650
    height: 550

    QtObject {
        id: stub
        property var texts: ({ changePassword: "Change Password", cancel: "Cancel", confirm: "确认",
                               devOn: "开启开发者模式", devOff: "关闭开发者模式", lastActive: "Last Active",
                               deviceId: "Device ID" })
        property var changes: []
        property var unlocks: []
        property bool accept: false
        function changePassword(a, b) { changes = changes.concat([[a, b]]) }
        function unlockDevMode(on, code) { unlocks = unlocks.concat([[on, code]]); return accept }
    }

    ChangePasswordSheet { id: sheet; view: stub }

    DeviceCard {
        id: card
        width: 200
        texts: stub.texts
        device: ({ name: "Laptop", system: "Windows", id: "d1", lastActive: "", placeholder: false })
    }

    TestCase {
        name: "AccountSheets"
        when: windowShown

        function cleanup() {
            sheet.unlockDialog.close()
            sheet.devOptions.close()
            sheet.close()
            tryVerify(() => !sheet.visible && !sheet.devOptions.visible && !sheet.unlockDialog.visible)
        }
        function openSheet() {
            sheet.open()
            tryVerify(() => sheet.opened)
        }
        function fill(oldText, newText) {
            findChild(sheet.contentItem, "currentPasswordField").text = oldText
            findChild(sheet.contentItem, "newPasswordField").text = newText
        }

        function test_onlyConfirmConfirms() {
            stub.changes = []
            openSheet()
            fill("old", "new")
            mouseClick(findChild(sheet.contentItem, "changeCancel"))
            tryVerify(() => !sheet.visible)
            openSheet()
            compare(findChild(sheet.contentItem, "currentPasswordField").text, "", "fields are emptied on close")
            fill("old", "new")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !sheet.visible)
            compare(stub.changes, [], "cancel and Escape confirm nothing")
            openSheet()
            fill("old", " ")
            mouseClick(findChild(sheet.contentItem, "changeConfirm"))
            tryVerify(() => !sheet.visible)
            compare(stub.changes, [["old", " "]])
        }

        function test_developerChainAsksTheViewForTheCode() {
            stub.unlocks = []
            stub.changes = []
            openSheet()
            mouseClick(findChild(sheet.contentItem, "devOptionsKey"))
            let choice = null
            tryVerify(() => sheet.devOptions.opened)
            choice = findChild(sheet.devOptions.contentItem, "devOnChoice")
            mouseClick(choice)
            let field = null
            tryVerify(() => sheet.unlockDialog.opened)
            field = findChild(sheet.unlockDialog.contentItem, "unlockCodeField")
            stub.accept = false
            field.text = "guess"
            keyClick(Qt.Key_Return)
            compare(stub.unlocks, [[true, "guess"]])
            verify(sheet.visible, "a wrong code leaves the sheet open")
            mouseClick(findChild(sheet.contentItem, "devOptionsKey"))
            tryVerify(() => sheet.devOptions.opened)
            choice = findChild(sheet.devOptions.contentItem, "devOffChoice")
            mouseClick(choice)
            tryVerify(() => sheet.unlockDialog.opened)
            stub.accept = true
            field.text = "right"
            keyClick(Qt.Key_Return)
            compare(stub.unlocks, [[true, "guess"], [false, "right"]])
            tryVerify(() => !sheet.visible, 2000, "an accepted code closes the sheet")
            compare(stub.changes, [], "the password is not changed")
        }

        function test_aRunningRemovalDisablesEveryDelete() {
            const area = findChild(card, "deleteArea")
            card.anyRemoving = false
            card.removingThis = false
            verify(area.enabled)
            card.anyRemoving = true
            verify(!area.enabled)
            verify(!findChild(card, "deleteSpinner").visible)
            card.removingThis = true
            verify(findChild(card, "deleteSpinner").visible)
            card.anyRemoving = false
            card.removingThis = false
            card.device = { name: "Current Device", system: "Unknown", id: "-", lastActive: "", placeholder: true }
            verify(!area.enabled, "the placeholder card names no device to remove")
        }
    }
}
