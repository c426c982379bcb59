import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// The first page: four start-up checks with their progress, then the
// hand-over to the main page.
Rectangle {
    id: page
    property StartupCheck backend: StartupCheck {}
    signal minimizeRequested()
    signal closeRequested()
    // The checks are done (or skipped): show the main page.
    signal finished()

    color: Theme.startupBackground

    Connections {
        target: page.backend
        function onNavigateHome() { page.finished() }
    }
    // The checks start once the page has been drawn.
    Connections {
        target: page.Window.window
        enabled: !page.backend.finished
        function onFrameSwapped() { page.backend.start() }
    }

    // Title strip: drags the window; yellow minimises, red closes (ends the app).
    Item {
        id: strip
        width: parent.width
        height: 38
        DragHandler {
            target: null
            onActiveChanged: if (active && page.Window.window) page.Window.window.startSystemMove()
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            WindowDot { dotColor: "#FFBD2E"; onActivated: page.minimizeRequested() }
            WindowDot { dotColor: "#FF6059"; onActivated: page.closeRequested() }
        }
    }

    ColumnLayout {
        anchors.top: strip.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.top
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.bottomMargin: 10
        spacing: 10

        GlassPanel {
            Layout.fillWidth: true
            Layout.preferredHeight: 128
            accented: true
            Item {
                anchors.fill: parent
                anchors.margins: 18
                Image {
                    id: logo
                    width: 48
                    height: 48
                    source: "qrc:/Miraxo/Ui/assets/brand_logo.png"
                    sourceSize: Qt.size(96, 96)
                    smooth: true
                }
                Column {
                    anchors.left: logo.right
                    anchors.leftMargin: 14
                    anchors.right: versionChip.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: logo.verticalCenter
                    spacing: 4
                    Text {
                        width: parent.width
                        text: page.backend.appName
                        font.pixelSize: 18
                        font.weight: Font.Bold
                        color: Theme.text
                        elide: Text.ElideRight
                    }
                    Text {
                        width: parent.width
                        text: page.backend.statusText
                        font.pixelSize: 12
                        color: Theme.textMuted
                        elide: Text.ElideRight
                    }
                }
                VersionChip {
                    id: versionChip
                    anchors.right: parent.right
                    anchors.verticalCenter: logo.verticalCenter
                    visible: page.backend.versionText !== ""
                    text: "v" + page.backend.versionText
                }
                Item {
                    id: progressBox
                    property real shown: page.backend.progress
                    Behavior on shown { NumberAnimation { duration: 500; easing.type: Easing.OutCubic } }
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 26
                    Text {
                        text: L10n.text.startupProgressLabel
                        font.pixelSize: 11
                        color: Theme.textMuted
                    }
                    Text {
                        anchors.right: parent.right
                        text: Math.round(page.backend.progress * 100) + "%"
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: Theme.primary
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 6
                        radius: 3
                        color: "#E2E8F0"
                        Rectangle {
                            width: parent.width * progressBox.shown
                            height: parent.height
                            radius: 3
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: "#60A5FA" }
                                GradientStop { position: 1; color: "#2563EB" }
                            }
                        }
                    }
                }
            }
        }

        Repeater {
            model: page.backend.items
            CheckRow {
                Layout.fillWidth: true
                Layout.preferredHeight: 52
            }
        }
        Item { Layout.fillHeight: true }
    }

    Text {
        id: footer
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 14
        anchors.horizontalCenter: parent.horizontalCenter
        text: page.backend.appName + "  ·  " + L10n.text.startupFooter
        font.pixelSize: 11
        color: Theme.textFaint
    }
}
