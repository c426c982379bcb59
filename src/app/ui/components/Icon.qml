import QtQuick
import Miraxo.Ui

// One glyph of the icon font (set `text` to a Theme.icon… code point),
// coloured like text.
Text {
    property int size: 18
    font.family: Theme.iconFont
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
