import QtQuick
import Miraxo.Ui

// The membership chip of the account card.
Rectangle {
    id: chip
    property string text
    property color textColor
    property color from
    property color to
    property color borderColor: "transparent"
    property real maximumWidth: 1000
    implicitWidth: Math.min(label.implicitWidth + 12, maximumWidth)
    width: implicitWidth
    implicitHeight: 18
    radius: height / 2
    border.width: borderColor.a > 0 ? 1 : 0
    border.color: borderColor
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: chip.from }
        GradientStop { position: 1; color: chip.to }
    }
    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, chip.maximumWidth - 12)
        height: chip.height
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
        // A long level name shrinks a little before it elides.
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 8
        elide: Text.ElideRight
        text: chip.text
        font.pixelSize: 10
        font.weight: Font.DemiBold
        color: chip.textColor
    }
}
