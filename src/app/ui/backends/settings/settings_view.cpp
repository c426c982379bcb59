/*
 * Turns the page state's language, protocol and version into the settings screen's texts through
 * the localisation catalogue. refresh builds both menus with languageMenu and protocolMenu and the
 * version line with versionLine, stores them, then emits one changed signal for all five
 * properties. It runs at construction, on each UI language switch, when setPage swaps the page,
 * and on that page's language, protocol and version signals.
 */
#include "app/ui/backends/settings/settings_view.h"

#include "app/ui/backends/l10n_bridge.h"

namespace miraxo::ui {

QVariantList languageMenu(const AppL10n& l10n, AppLanguage chosen) {
  QVariantList entries;
  for (AppLanguage language :
       {AppLanguage::followSystem, AppLanguage::zhCn, AppLanguage::zhTw, AppLanguage::en, AppLanguage::ru}) {
    entries.append(QVariantMap{{"value", static_cast<int>(language)},
                               {"name", qs(l10n.langName(language))},
                               {"chosen", language == chosen}});
  }
  return entries;
}

QVariantList protocolMenu(const AppL10n& l10n, VpnProtocol chosen) {
  QVariantList entries;
  for (VpnProtocol protocol : {VpnProtocol::auto_, VpnProtocol::hysteria2, VpnProtocol::vlessReality}) {
    entries.append(QVariantMap{{"value", static_cast<int>(protocol)},
                               {"name", qs(l10n.protocolName(protocol))},
                               {"chosen", protocol == chosen}});
  }
  return entries;
}

QString versionLine(const AppL10n& l10n, const QString& version) {
  return qs(l10n.currentVersionPrefix()) + version;
}

SettingsView::SettingsView(QObject* parent) : QObject(parent) {
  connect(&L10nBridge::instance(), &L10nBridge::languageChanged, this, &SettingsView::refresh);
  refresh();
}

void SettingsView::setPage(QObject* page) {
  // A QObject that is not a HomePageState casts to null, so it clears the page just as null does.
  auto* state = qobject_cast<controller::HomePageState*>(page);
  if (state == _page) return;
  // Drops every connection from the old page to this object, so the old page's signals stop
  // refreshing this view.
  if (_page) disconnect(_page, nullptr, this, nullptr);
  _page = state;
  if (state) {
    using controller::HomePageState;
    connect(state, &HomePageState::languageChanged, this, &SettingsView::refresh);
    connect(state, &HomePageState::selectedProtocolChanged, this, &SettingsView::refresh);
    connect(state, &HomePageState::appVersionChanged, this, &SettingsView::refresh);
  }
  emit pageChanged();
  refresh();
}

void SettingsView::refresh() {
  const AppL10n& l10n = L10nBridge::instance().catalogue();
  // Without a page the view shows follow-system, auto and an empty version, so versionLine yields
  // the prefix alone.
  const AppLanguage language = _page ? _page->language() : AppLanguage::followSystem;
  const VpnProtocol protocol = _page ? _page->selectedProtocol() : VpnProtocol::auto_;
  _languageName = qs(l10n.langName(language));
  _languageOptions = languageMenu(l10n, language);
  _protocolName = qs(l10n.protocolName(protocol));
  _protocolOptions = protocolMenu(l10n, protocol);
  _versionText = versionLine(l10n, _page ? _page->qmlAppVersion() : QString());
  emit changed();
}

}  // namespace miraxo::ui
