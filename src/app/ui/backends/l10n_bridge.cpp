/*
 * Keeps one process-wide QML singleton that holds the current language's texts as plain maps and
 * lists. setLanguage resolves the choice to its effective language. Only when that actually
 * changes does it rebuild the text map, the section titles and the fixed texts, and then emit
 * languageChanged, so every binding on those properties re-evaluates. create hands QML the same
 * object that instance() returns.
 */
#include "app/ui/backends/l10n_bridge.h"

#include <QQmlEngine>

#include "app/l10n/fixed_texts.h"
#include "app/l10n/l10n_key.h"

namespace miraxo::ui {

L10nBridge& L10nBridge::instance() {
  static L10nBridge* bridge = new L10nBridge;  // lives for the process, like the catalogues
  return *bridge;
}

L10nBridge* L10nBridge::create(QQmlEngine*, QJSEngine*) {
  L10nBridge* bridge = &instance();
  // Without C++ ownership the JS engine could delete the object that instance() keeps handing out.
  QJSEngine::setObjectOwnership(bridge, QJSEngine::CppOwnership);
  return bridge;
}

// Starting from the system-followed language fills every map before any page calls setLanguage.
L10nBridge::L10nBridge() : _language(effectiveLanguage(AppLanguage::followSystem)) {
  rebuild();
}

void L10nBridge::setLanguage(AppLanguage chosen) {
  const AppLanguage effective = effectiveLanguage(chosen);
  if (effective == _language) return;
  _language = effective;
  // Rebuilt before the signal, so handlers of languageChanged already read the new maps.
  rebuild();
  emit languageChanged();
}

void L10nBridge::rebuild() {
  const AppL10n& l10n = catalogue();
  _text.clear();
  // Every key from 0 to kL10nKeyCount - 1 is stored under its name, so QML reads L10n.text.<name>.
  for (std::size_t i = 0; i < kL10nKeyCount; ++i) {
    const auto key = static_cast<L10nKey>(i);
    _text.insert(qs(l10nKeyName(key)), qs(l10n.text(key)));
  }
  _sections.clear();
  // The list's order is the order of the sections written here; QML indexes titles by that
  // position.
  for (auto section : {AppSection::home, AppSection::network, AppSection::reward, AppSection::messages,
                       AppSection::support, AppSection::settings, AppSection::renew})
    _sections.append(qs(l10n.sectionTitle(section)));
  // Only cancel and gotIt depend on the language; the other entries are constants, the same in
  // every language.
  _fixed = {
      {"cancel", qs(fixed_text::modeSwitchCancel(_language))},
      {"gotIt", qs(fixed_text::gotIt(_language))},
      {"appNameLatin", qs(fixed_text::kAppNameLatin)},
      // failover test dialog
      {"failoverResultTitle", qs(fixed_text::kFailoverResultTitle)},
      {"failoverRetesting", qs(fixed_text::kFailoverRetesting)},
      {"failoverCountOk", qs(fixed_text::kFailoverCountOk)},
      {"failoverCountFailed", qs(fixed_text::kFailoverCountFailed)},
      {"failoverCountSkipped", qs(fixed_text::kFailoverCountSkipped)},
      {"failoverClose", qs(fixed_text::kFailoverClose)},
      {"failoverRestore", qs(fixed_text::kFailoverRestore)},
      {"failoverBreak", qs(fixed_text::kFailoverBreak)},
  };
}

}  // namespace miraxo::ui
