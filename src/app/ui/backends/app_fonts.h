#pragma once

namespace miraxo::ui {

// Loads the icon font from the resources and maps the app's font family to
// its fallback list (the primary family and the Windows ones are missing on
// Linux, so the Noto CJK fonts carry every script there). Idempotent.
void installAppFonts();

// Lets go of the font engines that nothing draws with any more (the CJK
// fonts keep several MB mapped once a glyph of theirs was drawn). Does
// nothing under a GPU renderer, whose render thread holds engines of its own.
// True when the database was renewed.
bool releaseUnusedFonts();

}  // namespace miraxo::ui
