import QtQuick
import Miraxo.Ui

// The Messages section's screen.
SectionPlaceholder {
    section: Enums.Section.Messages
}
