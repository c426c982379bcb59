import QtQuick
import Miraxo.Ui

// The Reward section's screen.
SectionPlaceholder {
    section: Enums.Section.Reward
}
