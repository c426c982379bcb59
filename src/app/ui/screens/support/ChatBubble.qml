import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Miraxo.Ui

// One message row: an optional time header, then the bubble (the user's own
// on the right, the agent's on the left after an avatar) with its actions
// fading in beside it while the pointer is over the row.
Item {
    id: row
    required property int index
    required property bool own
    required property bool image
    required property string body
    required property bool hasQuote
    required property string quoteHeader
    required property string quoteContent
    required property string timeHeader
    required property string imageSource
    required property bool brokenImage
    signal copyRequested()
    signal quoteRequested()
    signal imageOpened(string source)

    implicitHeight: column.implicitHeight + 4

    HoverHandler { id: hover }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 6
        Text {
            Layout.alignment: Qt.AlignHCenter
            visible: row.timeHeader.length > 0
            text: row.timeHeader
            font.pixelSize: 10
            color: Theme.textFaint
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: row.own ? 48 : 0
            Layout.rightMargin: row.own ? 0 : 48
            layoutDirection: row.own ? Qt.RightToLeft : Qt.LeftToRight
            spacing: 6
            Rectangle {
                visible: !row.own
                Layout.alignment: Qt.AlignTop
                width: 28
                height: 28
                radius: 14
                color: "#DBEAFE"
                Icon {
                    anchors.centerIn: parent
                    text: "\ue0b7"
                    size: 16
                    color: Theme.primary
                }
            }
            Rectangle {
                id: bubble
                Layout.maximumWidth: row.width - 48 - 34 - 60
                implicitWidth: row.image ? 172 : Math.min(content.implicitWidth, Layout.maximumWidth)
                implicitHeight: row.image ? 172 : content.implicitHeight
                radius: 14
                color: row.image ? "transparent" : row.own ? Theme.primary : "#F1F5F9"
                ChatText {
                    id: content
                    visible: !row.image
                    width: bubble.width
                    maxWidth: bubble.Layout.maximumWidth
                    own: row.own
                    body: row.body
                    hasQuote: row.hasQuote
                    quoteHeader: row.quoteHeader
                    quoteContent: row.quoteContent
                }
                ChatImage {
                    visible: row.image
                    anchors.centerIn: parent
                    source: row.imageSource
                    broken: row.brokenImage
                    onOpened: row.imageOpened(row.imageSource)
                }
            }
            Row {
                Layout.alignment: Qt.AlignVCenter
                spacing: 2
                opacity: hover.hovered ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
                LogHeaderButton {
                    objectName: "copyAction"
                    width: 24
                    height: 24
                    glyph: "\ue14d"
                    tip: L10n.text.supportCopyLabel
                    onClicked: row.copyRequested()
                }
                LogHeaderButton {
                    objectName: "quoteAction"
                    visible: !row.image
                    width: 24
                    height: 24
                    glyph: "\ue244"
                    tip: L10n.text.supportQuoteLabel
                    onClicked: row.quoteRequested()
                }
            }
            Item { Layout.fillWidth: true }
        }
    }
}
