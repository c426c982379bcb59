import QtQuick
import QtQuick.Layouts
import Miraxo.Ui

// A settings row: title and description at the left, a switch at the right
// with a spinner beside it while its change runs (the switch is locked then).
PlainPanel {
    id: card
    property alias title: titleText.text
    property alias description: descText.text
    property string icon
    property bool checked: false
    property bool busy: false
    signal toggled(bool value)

    implicitHeight: Math.max(64, row.implicitHeight + 22)
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 12
        IconBadge { icon: card.icon }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                id: titleText
                Layout.fillWidth: true
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.text
                elide: Text.ElideRight
            }
            Text {
                id: descText
                Layout.fillWidth: true
                font.pixelSize: 11
                color: Theme.textMuted
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Spinner {
            objectName: "switchSpinner"
            visible: card.busy
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        ToggleSwitch {
            objectName: "switch"
            checked: card.checked
            enabled: !card.busy
            onToggled: value => card.toggled(value)
        }
    }
}
