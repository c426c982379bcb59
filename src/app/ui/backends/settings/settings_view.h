#pragma once
// The settings screen's texts: the chosen language and protocol with their
// menus, and the version line. The switches bind to the page state and the
// verbs go to it directly; this object keeps no state of its own.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "app/controller/home_page_state.h"

namespace miraxo::ui {

// One menu entry: {value, name, chosen}, in the enumeration's order.
QVariantList languageMenu(const AppL10n& l10n, AppLanguage chosen);
QVariantList protocolMenu(const AppL10n& l10n, VpnProtocol chosen);
// The prefix ("v", "当前版本：v") followed directly by the version (may be empty).
QString versionLine(const AppL10n& l10n, const QString& version);

class SettingsView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The main page's state object (App.page).
  Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(QString languageName READ languageName NOTIFY changed)
  Q_PROPERTY(QVariantList languageOptions READ languageOptions NOTIFY changed)
  Q_PROPERTY(QString protocolName READ protocolName NOTIFY changed)
  Q_PROPERTY(QVariantList protocolOptions READ protocolOptions NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText NOTIFY changed)

 public:
  explicit SettingsView(QObject* parent = nullptr);

  QObject* page() const { return _page; }
  void setPage(QObject* page);
  QString languageName() const { return _languageName; }
  QVariantList languageOptions() const { return _languageOptions; }
  QString protocolName() const { return _protocolName; }
  QVariantList protocolOptions() const { return _protocolOptions; }
  QString versionText() const { return _versionText; }

 signals:
  void pageChanged();
  void changed();

 private:
  void refresh();

  QPointer<controller::HomePageState> _page;
  QString _languageName, _protocolName, _versionText;
  QVariantList _languageOptions, _protocolOptions;
};

}  // namespace miraxo::ui
