#pragma once
// The catalogue as QML sees it: one object for the whole UI. The start-up
// page sets its own language; once the main page exists, the page state's
// effective language. Bindings read `text` (every single-text key by name)
// and the lists, so a language change re-evaluates them without a restart.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "app/l10n/app_l10n.h"
#include "app/l10n/app_language.h"

class QQmlEngine;
class QJSEngine;

namespace miraxo::ui {

class L10nBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(L10n)
  QML_SINGLETON
  // The effective language (never FollowSystem).
  Q_PROPERTY(int language READ qmlLanguage NOTIFY languageChanged)
  Q_PROPERTY(QVariantMap text READ text NOTIFY languageChanged)
  // Section titles in the order of the sections.
  Q_PROPERTY(QStringList sectionTitles READ sectionTitles NOTIFY languageChanged)
  // Texts outside the catalogue that the views show (cancel, got it, ...).
  Q_PROPERTY(QVariantMap fixed READ fixed NOTIFY languageChanged)

 public:
  static L10nBridge& instance();
  static L10nBridge* create(QQmlEngine*, QJSEngine*);

  // Takes `chosen`'s effective language; emits only when it changes.
  void setLanguage(AppLanguage chosen);
  AppLanguage language() const { return _language; }
  const AppL10n& catalogue() const { return AppL10n::of(_language); }

  int qmlLanguage() const { return static_cast<int>(_language); }
  QVariantMap text() const { return _text; }
  QStringList sectionTitles() const { return _sections; }
  QVariantMap fixed() const { return _fixed; }

 signals:
  void languageChanged();

 private:
  L10nBridge();
  void rebuild();

  AppLanguage _language;
  QVariantMap _text;
  QStringList _sections;
  QVariantMap _fixed;
};

// The catalogue of the language the views show now.
inline const AppL10n& currentCatalogue() {
  return L10nBridge::instance().catalogue();
}

// UTF-8 view to QString.
inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace miraxo::ui
