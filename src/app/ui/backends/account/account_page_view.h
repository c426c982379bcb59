#pragma once
// The account page: identity, membership, status, time left and devices of
// the signed-in user, the developer rows, and the page's operations. The
// view holds only its short-lived flags (password revealed, which operation
// runs, the device being removed); every change goes through the page state.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/ui/backends/home/page_binding.h"

namespace miraxo::ui {

class AccountPageView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
  // Every fixed label of the page, its dialogs and sheets, by name.
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  Q_PROPERTY(QString username READ username NOTIFY changed)
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)       // false: name and status in red
  Q_PROPERTY(QString password READ password NOTIFY changed)  // masked unless revealed
  Q_PROPERTY(bool revealed READ revealed NOTIFY changed)
  Q_PROPERTY(QString levelText READ levelText NOTIFY changed)
  Q_PROPERTY(QColor levelTextColor READ levelTextColor NOTIFY changed)
  Q_PROPERTY(QColor levelFrom READ levelFrom NOTIFY changed)
  Q_PROPERTY(QColor levelTo READ levelTo NOTIFY changed)
  Q_PROPERTY(QColor levelBorder READ levelBorder NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString remainingText READ remainingText NOTIFY changed)
  Q_PROPERTY(QColor remainingColor READ remainingColor NOTIFY changed)
  Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
  Q_PROPERTY(QString removingId READ removingId NOTIFY changed)
  Q_PROPERTY(bool removing READ removing NOTIFY changed)
  Q_PROPERTY(bool devMode READ devMode NOTIFY changed)
  Q_PROPERTY(QString lastHeartbeatText READ lastHeartbeatText NOTIFY changed)
  Q_PROPERTY(QString serverTimeText READ serverTimeText NOTIFY changed)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
  Q_PROPERTY(bool changingPassword READ changingPassword NOTIFY changed)
  Q_PROPERTY(bool clearingCache READ clearingCache NOTIFY changed)

 public:
  explicit AccountPageView(QObject* parent = nullptr);

  QObject* page() const { return _binding.page(); }
  void setPage(QObject* page);

  QVariantMap texts() const { return _texts; }
  bool signedIn() const { return _signedIn; }
  QString username() const { return _username; }
  bool enabled() const { return _enabled; }
  QString password() const { return _password; }
  bool revealed() const { return _revealed; }
  QString levelText() const { return _levelText; }
  QColor levelTextColor() const { return _levelColors[0]; }
  QColor levelFrom() const { return _levelColors[1]; }
  QColor levelTo() const { return _levelColors[2]; }
  QColor levelBorder() const { return _levelColors[3]; }
  QString statusText() const { return _statusText; }
  QString remainingText() const { return _remainingText; }
  QColor remainingColor() const { return _remainingColor; }
  QVariantList devices() const { return _devices; }
  QString removingId() const { return _removingId.value_or(QString()); }
  bool removing() const { return _removingId.has_value(); }
  bool devMode() const { return _devMode; }
  QString lastHeartbeatText() const { return _lastHeartbeatText; }
  QString serverTimeText() const { return _serverTimeText; }
  bool refreshing() const { return _refreshing; }
  bool changingPassword() const { return _changingPassword; }
  bool clearingCache() const { return _clearingCache; }

  Q_INVOKABLE void toggleReveal();
  Q_INVOKABLE void refreshHeartbeat();
  // Whether the removal dialog may open for a device: no removal runs and
  // the card names a real device.
  Q_INVOKABLE bool canRemove(const QString& deviceId) const;
  // The dialog's question for a device name.
  Q_INVOKABLE QString removeQuestion(const QString& deviceName) const;
  // After "Remove" in the dialog; ignored while any removal runs.
  Q_INVOKABLE void removeDevice(const QString& deviceId);
  // After the sheet's confirm button; empty fields show a warning.
  Q_INVOKABLE void changePassword(const QString& current, const QString& replacement);
  // The developer switch behind the change-password sheet: true (and the
  // page's developer mode set) only for the configured, non-empty code.
  Q_INVOKABLE bool unlockDevMode(bool on, const QString& code);
  // After the clear-cache dialog's confirmation: clears every local cache,
  // then signs out.
  Q_INVOKABLE void clearCache();

 signals:
  void pageChanged();
  void changed();

 private:
  void refresh();
  QCoro::Task<void> _refreshHeartbeat();
  QCoro::Task<void> _removeDevice(QString deviceId);
  QCoro::Task<void> _changePassword(std::string current, std::string replacement);
  QCoro::Task<void> _clearCache();

  PageBinding _binding;
  QVariantMap _texts;
  bool _signedIn = false;
  bool _enabled = true;
  bool _devMode = false;
  QString _username, _password, _levelText, _statusText, _remainingText;
  QString _lastHeartbeatText, _serverTimeText;
  QColor _levelColors[4];
  QColor _remainingColor;
  QVariantList _devices;
  // The page's own flags.
  bool _revealed = false;
  bool _refreshing = false;
  bool _changingPassword = false;
  bool _clearingCache = false;
  std::optional<QString> _removingId;
};

}  // namespace miraxo::ui
