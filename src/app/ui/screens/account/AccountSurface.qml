import QtQuick
import Miraxo.Ui

// The account page, shown over the sections.
SurfacePlaceholder {
    property string accountName
    kind: Enums.Surface.Account
}
