#pragma once
// The start-up check page's logic: four checks in a fixed order (TUN service,
// UDP reachability, app version, preferences) under a 60 s watchdog, with the
// progress and texts the page shows, then the hand-over to the main page.
// The TUN and network checks leave their decisions in the preferences; the
// version check leaves the version information for the main page's prompt.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/api/content_records.h"
#include "app/api/external_api_config.h"
#include "app/async/scheduler.h"
#include "app/l10n/app_l10n.h"
#include "app/ui/backends/network_probe.h"
#include "app/ui/backends/qml_enums.h"

namespace miraxo::prefs {
class PreferencesStore;
}

namespace miraxo::ui {

// What the checks need from the rest of the app.
struct StartupCheckDeps {
  Scheduler* scheduler = nullptr;
  prefs::PreferencesStore* preferences = nullptr;
  std::function<QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>>()> loadConfig;
  std::function<QCoro::Task<bool>()> isTunServiceReady;
  // Fails with the service's message when the installation is refused.
  std::function<QCoro::Task<void>()> installTunService;
  // fetchAppVersion of a new backend client.
  std::function<QCoro::Task<api::AppVersionInfo>()> fetchAppVersion;
  std::shared_ptr<ProbeSockets> probeSockets;
  RandomBytes randomBytes;
  // Receives the version information when an update exists.
  std::function<void(const api::AppVersionInfo&)> leaveVersionInfo;
  // Called when the catalogue's language is read from the preferences.
  std::function<void(AppLanguage)> languageChosen;
};

struct CheckItem {
  std::string label;
  std::string hint;
  CheckStatus status = CheckStatus::pending;
  std::optional<std::string> detail;
};

// The four rows; QML reads label, hint, status, detail (the hint while none)
// and the badge text.
class CheckItemsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { LabelRole = Qt::UserRole + 1, DetailRole, StatusRole, BadgeRole, HasDetailRole };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void set(const std::array<CheckItem, 4>& items, const AppL10n& l10n);

 private:
  std::array<CheckItem, 4> _items;
  const AppL10n* _l10n = nullptr;
};

inline constexpr std::chrono::milliseconds kStartupWatchdog{60000};
inline constexpr std::chrono::milliseconds kTunReadyLimit{5000};
inline constexpr std::chrono::milliseconds kTunInstallLimit{35000};
inline constexpr std::chrono::milliseconds kProbeLimit{6000};
inline constexpr std::chrono::milliseconds kVersionLimit{5000};

class StartupCheck : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY textsChanged)
  Q_PROPERTY(QString versionText READ versionText NOTIFY textsChanged)
  Q_PROPERTY(QString appName READ appName NOTIFY textsChanged)
  Q_PROPERTY(QAbstractListModel* items READ itemsModel CONSTANT)
  Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)

 public:
  // Takes its dependencies from the app's services (the QML page).
  explicit StartupCheck(QObject* parent = nullptr);
  StartupCheck(StartupCheckDeps deps, QObject* parent = nullptr);
  ~StartupCheck() override;

  // Runs once, after the page's first frame.
  Q_INVOKABLE void start();

  double progress() const { return _progress; }
  QString statusText() const;
  QString versionText() const { return QString::fromStdString(_versionText); }
  QString appName() const { return QString::fromStdString(_appName); }
  QAbstractListModel* itemsModel() { return &_model; }
  bool finished() const { return _navigated; }
  const std::array<CheckItem, 4>& items() const { return _items; }
  const AppL10n& l10n() const { return *_l10n; }
  bool watchdogActive() const { return _watchdog.isActive(); }

 signals:
  void progressChanged();
  void textsChanged();
  void finishedChanged();
  // Replace the page with the main page now.
  void navigateHome();

 private:
  QCoro::Task<void> _start();
  QCoro::Task<void> _runChecks();
  QCoro::Task<void> _checkTunService();
  QCoro::Task<void> _checkUdp443();
  QCoro::Task<void> _checkVersion();
  void _setItem(int index, CheckStatus status, std::optional<std::string> detail = std::nullopt);
  void _setProgress(double value);
  void _onWatchdogTimeout();
  // Marks every open item skipped, then goes on to the main page 400 ms later.
  void _skipOpenItemsAndLeave();
  void _navigateToHome();
  void _buildItems();
  void _writeBool(const std::string& key, bool value);
  void _writeText(const std::string& key, const std::string& value);
  void _publish();

  StartupCheckDeps _deps;
  const AppL10n* _l10n;
  std::array<CheckItem, 4> _items;
  CheckItemsModel _model;
  double _progress = 0;
  std::string _versionText;
  std::string _appName;
  std::shared_ptr<const api::ExternalApiConfig> _config;
  TimerHandle _watchdog;
  bool _started = false;
  bool _navigated = false;
  bool _watchdogFired = false;
  bool _disposed = false;
};

// The UDP probe's result as the network check reports it; exposed for tests.
std::string networkCheckDetail(const AppL10n& l10n, UdpProbeResult result);

}  // namespace miraxo::ui
