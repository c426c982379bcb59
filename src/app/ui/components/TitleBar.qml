import QtQuick
import Miraxo.Ui

// The main page's own title bar: the app name over the sidebar's width, drag
// areas that move the window (a double click does nothing), and the minimise
// and close buttons.
Rectangle {
    id: bar
    property string appName
    signal minimizeRequested()
    signal closeRequested()

    height: Theme.titleBarHeight
    color: "white"

    DragHandler {
        target: null
        onActiveChanged: if (active && bar.Window.window) bar.Window.window.startSystemMove()
    }

    Text {
        x: 16
        width: Theme.sidebarWidth - 24
        anchors.verticalCenter: parent.verticalCenter
        text: bar.appName
        font.pixelSize: 14
        font.weight: Font.Bold
        color: Theme.text
        elide: Text.ElideRight
    }

    Row {
        anchors.right: parent.right
        anchors.top: parent.top
        TitleBarButton {
            objectName: "minimizeButton"
            glyph: Theme.iconMinimize
            onActivated: bar.minimizeRequested()
        }
        TitleBarButton {
            objectName: "closeButton"
            glyph: Theme.iconClose
            hoverColor: Theme.dangerHover
            pressedColor: Theme.danger
            hoverIconColor: "white"
            onActivated: bar.closeRequested()
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "#EEF2F7"
    }
}
