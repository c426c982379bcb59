import QtQuick
import Miraxo.Ui

// The Settings section's screen.
SectionPlaceholder {
    section: Enums.Section.Settings
}
