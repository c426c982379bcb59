import QtQuick
import Miraxo.Ui

// The Support section's screen.
SectionPlaceholder {
    section: Enums.Section.Support
}
