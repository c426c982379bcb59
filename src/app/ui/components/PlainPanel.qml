import QtQuick
import Miraxo.Ui

// A plain card: white, radius 14, a 1-pixel grey border.
Rectangle {
    radius: Theme.radiusPlain
    color: "white"
    border.width: 1
    border.color: Theme.borderPlain
}
