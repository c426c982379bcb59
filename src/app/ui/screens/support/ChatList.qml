import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// The message list: the history row on top, then one row per message. Near
// the top it asks for older messages and keeps what was on screen in place
// when they arrive.
ListView {
    id: list
    property var view
    property real _heightBefore: 0
    property real _yBefore: 0

    function toEnd(animated) {
        if (animated) {
            glide.from = contentY
            glide.to = Math.max(originY, originY + contentHeight - height)
            glide.restart()
        } else {
            positionViewAtEnd()
        }
    }
    // Older messages went in at the top: after the next frame, move by what
    // the list grew.
    function keepPlace() {
        Qt.callLater(function() {
            const grown = contentHeight - _heightBefore
            contentY = Math.min(_yBefore + grown, Math.max(originY, originY + contentHeight - height))
        })
    }

    clip: true
    spacing: 6
    model: view ? view.messages : null
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    onContentYChanged: {
        if (!view || !visible) return
        if (contentY - originY <= 48 && view.loadOlder()) {
            _heightBefore = contentHeight
            _yBefore = contentY
        }
    }

    NumberAnimation {
        id: glide
        target: list
        property: "contentY"
        duration: 280
        easing.type: Easing.OutCubic
    }

    header: Item {
        width: list.width
        height: 30
        Text {
            anchors.centerIn: parent
            opacity: list.view && list.view.hasMore && !list.view.loadingOlder ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 180 } }
            text: list.view && list.view.hasMore ? L10n.text.supportAutoLoadOlder : ""
            font.pixelSize: 11
            color: Theme.textFaint
        }
        Spinner {
            anchors.centerIn: parent
            opacity: list.view && list.view.hasMore && list.view.loadingOlder ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 180 } }
        }
        Text {
            objectName: "noMoreHistory"
            anchors.centerIn: parent
            visible: list.view && !list.view.hasMore
            text: L10n.text.supportNoMoreHistory
            font.pixelSize: 11
            color: Theme.textFaint
        }
    }

    delegate: ChatBubble {
        width: list.width - 10
        onCopyRequested: list.view.copyMessage(index)
        onQuoteRequested: list.view.quoteMessage(index)
        onImageOpened: source => preview.openWith(source)
    }

    ImagePreview { id: preview }
}
