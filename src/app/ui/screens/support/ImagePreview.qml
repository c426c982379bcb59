import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// The original image over the whole window, fitted, zoomable and pannable;
// the close button or a tap on the dark area closes it.
Popup {
    id: preview
    property string source
    function openWith(url) {
        source = url
        zoom.scale = 1
        zoom.x = 0
        zoom.y = 0
        open()
    }
    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: Qt.rgba(0, 0, 0, 0.86) }

    contentItem: Item {
        TapHandler { onTapped: preview.close() }
        Item {
            id: zoom
            width: parent.width
            height: parent.height
            Image {
                id: full
                anchors.fill: parent
                anchors.margins: 36
                visible: status !== Image.Error && preview.source.length > 0
                source: preview.source
                fillMode: Image.PreserveAspectFit
                asynchronous: true
            }
            BrokenImage {
                anchors.centerIn: parent
                visible: !full.visible
            }
            PinchHandler { target: zoom; minimumScale: 1; maximumScale: 5 }
            DragHandler { target: zoom }
            WheelHandler {
                target: zoom
                property: "scale"
                targetScaleMultiplier: 1.2
            }
        }
        LogHeaderButton {
            objectName: "previewClose"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 14
            glyph: Theme.iconClose
            onClicked: preview.close()
        }
    }
}
