import QtQuick
import Miraxo.Ui

// The Home section's screen.
SectionPlaceholder {
    section: Enums.Section.Home
}
