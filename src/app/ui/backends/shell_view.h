#pragma once
// What the shell shows that the page state does not hold as such: the title
// bar's app name, the account card (name, level chip, expiry) and the version
// footer, recomputed when the page's session, configuration or version, or
// the UI's language, changes.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <optional>

#include "app/controller/home_page_state.h"
#include "app/l10n/app_l10n.h"

namespace miraxo::ui {

// The level chip's look (`_memberLevelTheme`).
struct MemberLevelTheme {
  QColor text;
  QColor from;    // gradient start (or the flat colour)
  QColor to;      // gradient end (same as `from` when flat)
  QColor border;  // transparent when none
};

// No session gives the guest look; levels 1-3 their own; any other the plain member.
MemberLevelTheme memberLevelTheme(std::optional<std::int64_t> level);

// The account card's expiry line: the prefix and the valid-until time, else
// the session's expiry; empty when neither is known.
QString expiryLine(const AppL10n& l10n,
                   const std::optional<std::chrono::system_clock::time_point>& validUntil,
                   const std::optional<std::chrono::system_clock::time_point>& sessionExpiry);

class ShellView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app's root for the main page")
  Q_PROPERTY(QString appName READ appName NOTIFY changed)
  Q_PROPERTY(QString accountName READ accountName NOTIFY changed)
  Q_PROPERTY(QString levelText READ levelText NOTIFY changed)
  Q_PROPERTY(QColor levelTextColor READ levelTextColor NOTIFY changed)
  Q_PROPERTY(QColor levelFrom READ levelFrom NOTIFY changed)
  Q_PROPERTY(QColor levelTo READ levelTo NOTIFY changed)
  Q_PROPERTY(QColor levelBorder READ levelBorder NOTIFY changed)
  Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)
  Q_PROPERTY(QString versionFooter READ versionFooter NOTIFY changed)

 public:
  explicit ShellView(controller::HomePageState* page, QObject* parent = nullptr);

  QString appName() const { return _appName; }
  QString accountName() const { return _accountName; }
  QString levelText() const { return _levelText; }
  QColor levelTextColor() const { return _theme.text; }
  QColor levelFrom() const { return _theme.from; }
  QColor levelTo() const { return _theme.to; }
  QColor levelBorder() const { return _theme.border; }
  QString expiryText() const { return _expiryText; }
  QString versionFooter() const { return _versionFooter; }

 signals:
  void changed();

 private:
  void refresh();

  QPointer<controller::HomePageState> _page;
  QString _appName, _accountName, _levelText, _expiryText, _versionFooter;
  MemberLevelTheme _theme;
};

}  // namespace miraxo::ui
