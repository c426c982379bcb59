import QtQuick
import Miraxo.Ui

// The auth page, shown over the sections.
SurfacePlaceholder {
    property string accountName
    kind: Enums.Surface.Auth
}
