import QtQuick
import Miraxo.Ui

// The Renew section's screen.
SectionPlaceholder {
    section: Enums.Section.Renew
}
