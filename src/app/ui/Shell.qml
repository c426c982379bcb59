import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// The main page: title bar, sidebar and content panel over a white backdrop,
// with the page's notices, confirmation sheet and heartbeat dialog on top.
// Everything comes from the page state (`page`), the shell's derived values
// (`shell`) and the page's sink (`ui`); the view keeps no state of its own.
Rectangle {
    id: root
    property var page
    property var shell
    property var ui
    signal minimizeRequested()
    signal closeRequested()

    readonly property int surface: page ? page.surface : Enums.Surface.None
    readonly property int section: page ? page.section : Enums.Section.Home

    color: Theme.pageBackground

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        TitleBar {
            objectName: "titleBar"
            Layout.fillWidth: true
            appName: root.shell ? root.shell.appName : L10n.fixed.appNameLatin
            onMinimizeRequested: root.minimizeRequested()
            onCloseRequested: root.closeRequested()
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            Sidebar {
                objectName: "sidebar"
                Layout.preferredWidth: Theme.sidebarWidth
                Layout.fillHeight: true
                page: root.page
                shell: root.shell
            }
            Item {
                id: content
                objectName: "content"
                Layout.fillWidth: true
                Layout.fillHeight: true

                // Every section stays built and keeps its state while hidden;
                // none is kept while a sign-in or account page covers them.
                StackLayout {
                    anchors.fill: parent
                    visible: root.surface === Enums.Surface.None
                    currentIndex: root.section
                    HomeSection {}
                    NetworkSection {}
                    RewardSection {}
                    MessagesSection {}
                    SupportSection {}
                    SettingsSection {}
                    RenewSection {}
                }
                Loader {
                    anchors.fill: parent
                    active: root.surface !== Enums.Surface.None
                    sourceComponent: root.surface === Enums.Surface.Account ? accountSurface : authSurface
                    Component {
                        id: authSurface
                        AuthSurface {}
                    }
                    Component {
                        id: accountSurface
                        AccountSurface {
                            accountName: root.shell ? root.shell.accountName : ""
                        }
                    }
                }
                FloatingMessage {
                    id: floating
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 24
                }
            }
        }
    }

    BottomNotice { id: notice }

    ConfirmSheet {
        id: sheet
        title: root.ui ? root.ui.sheetTitle : ""
        message: root.ui ? root.ui.sheetMessage : ""
        cancelText: root.ui ? root.ui.sheetCancelText : ""
        confirmText: root.ui ? root.ui.sheetConfirmText : ""
        onAnswered: confirmed => root.ui.answerSheet(confirmed)
        onDismissed: root.ui.dismissSheet()
    }

    HeartbeatDialog {
        id: dialog
        title: root.ui ? root.ui.dialogTitle : ""
        body: root.ui ? root.ui.dialogBody : ""
        buttonText: root.ui ? root.ui.dialogButtonText : ""
        onAcknowledged: root.ui.closeDialog()
    }

    UpdateLayer {
        objectName: "updateLayer"
        anchors.fill: parent
        page: root.page
        ui: root.ui
    }

    LogsSheet {
        id: logsSheet
        objectName: "logsSheet"
        tools: root.page && root.page.diagnostics ? root.page.diagnostics : null
        protocol: (root.page && root.page.selectedProtocol) || 0
    }
    RescueDialog {
        id: rescueDialog
        objectName: "rescueDialog"
        tools: root.page && root.page.diagnostics ? root.page.diagnostics : null
    }
    FailoverDialog {
        id: failoverDialog
        objectName: "failoverDialog"
        tools: root.page && root.page.diagnostics ? root.page.diagnostics : null
    }
    Connections {
        target: root.ui
        ignoreUnknownSignals: true
        function onLogsRequested() { logsSheet.open() }
        function onRescueRequested() { rescueDialog.open() }
    }
    Connections {
        target: root.page && root.page.diagnostics ? root.page.diagnostics : null
        ignoreUnknownSignals: true
        function onFailoverTestFinished() { failoverDialog.open() }
    }

    Connections {
        target: root.ui
        function onNoticeChanged() { notice.show(root.ui.noticeType, root.ui.noticeTitle, root.ui.noticeMessage) }
        function onFloatingChanged() { floating.show(root.ui.floatingText) }
        function onSheetChanged() { root.syncSheet() }
        function onDialogChanged() { root.syncDialog() }
    }
    function syncSheet() {
        if (ui && ui.sheetOpen) sheet.open()
        else if (sheet.opened || sheet.visible) { sheet._answered = true; sheet.close() }
    }
    function syncDialog() {
        if (ui && ui.dialogOpen) dialog.open()
        else dialog.close()
    }
    Component.onCompleted: { syncSheet(); syncDialog() }
}
