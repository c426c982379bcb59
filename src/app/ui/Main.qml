import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// The app's one window: frameless and fixed at 650 × 550. It shows the
// start-up checks first and then the main page, which fades in.
ApplicationWindow {
    id: window
    width: 650
    height: 550
    minimumWidth: 650
    maximumWidth: 650
    minimumHeight: 550
    maximumHeight: 550
    flags: Qt.Window | Qt.FramelessWindowHint
    visible: false
    title: App.windowTitle
    color: Theme.pageBackground
    // The app's font list leads with the CJK fonts wherever the Windows ones
    // are missing, so it is used where the UI speaks Chinese. Elsewhere the
    // controls keep the system's UI font, like every plain text, and the large
    // CJK fonts are only loaded when a Chinese character is drawn.
    font.family: L10n.language === Enums.Language.ZhCn || L10n.language === Enums.Language.ZhTw
                 ? Theme.fontFamily : Qt.application.font.family
    locale: Qt.locale("en_US")

    // Closing from the main page hides the window to the tray; without a tray
    // it minimises, so the window can always be brought back.
    function closeMainPage() {
        if (App.trayAvailable) window.hide()
        else window.showMinimized()
    }

    Loader {
        id: startup
        objectName: "startupLoader"
        anchors.fill: parent
        active: App.page === null
        sourceComponent: StartupPage {
            onMinimizeRequested: window.showMinimized()
            onCloseRequested: window.close()
            onFinished: App.enterMainPage()
        }
    }

    Loader {
        id: main
        objectName: "mainLoader"
        anchors.fill: parent
        active: App.page !== null
        sourceComponent: Shell {
            page: App.page
            shell: App.shell
            ui: App.ui
            opacity: 0
            onMinimizeRequested: window.showMinimized()
            onCloseRequested: window.closeMainPage()
            NumberAnimation on opacity {
                to: 1
                duration: 320
                easing.type: Easing.OutCubic
                onFinished: App.mainPageShown()
            }
        }
    }
}
