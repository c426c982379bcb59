import QtQuick
import Miraxo.Ui

// The Network section's screen.
SectionPlaceholder {
    section: Enums.Section.Network
}
