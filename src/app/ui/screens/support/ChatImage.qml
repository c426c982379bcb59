import QtQuick
import Miraxo.Ui

// A 160 × 160 thumbnail cropped to fill, with a "View Original" chip; a
// broken-image placeholder when it cannot be loaded.
Item {
    id: thumb
    property string source
    property bool broken: false
    signal opened()
    readonly property bool failed: broken || image.status === Image.Error
    width: 160
    height: 160

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "#E2E8F0"
        clip: true
        Image {
            id: image
            anchors.fill: parent
            visible: !thumb.failed
            source: thumb.broken ? "" : thumb.source
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            sourceSize.width: 320
        }
        BrokenImage {
            objectName: "brokenImage"
            anchors.centerIn: parent
            visible: thumb.failed
        }
    }
    Rectangle {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 6
        visible: !thumb.failed
        width: chipText.implicitWidth + 12
        height: 20
        radius: 10
        color: Qt.rgba(0, 0, 0, 0.55)
        Text {
            id: chipText
            anchors.centerIn: parent
            text: L10n.text.supportViewOriginal
            font.pixelSize: 10
            color: "white"
        }
    }
    TapHandler { onTapped: thumb.opened() }
}
