/*
 * Drives the start-up check page. start launches _start detached; _start applies the stored UI
 * language, loads the configuration, pauses, arms the watchdog and runs _runChecks, which awaits
 * the TUN, UDP and version checks in turn, marks the configuration row done and navigates home
 * after a pause. Each check reports through _setItem, which republishes all four rows to
 * CheckItemsModel. Every resumption re-checks the QPointer and _disposed, and once the watchdog
 * fires the rows and progress freeze while late results still reach the preferences.
 */
#include "app/ui/backends/startup_check.h"

#include "app/l10n/fixed_texts.h"
#include "app/logging/app_runtime_logger.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "app/ui/backends/app_root.h"
#include "app/ui/backends/l10n_bridge.h"
#include "common/version.h"

namespace miraxo::ui {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kBeforeChecks{180};
constexpr milliseconds kConfigStep{100};
constexpr milliseconds kBeforeLeaving{650};
constexpr milliseconds kAfterWatchdog{400};

// Skipped, and any value outside the listed cases, falls out of the switch to the skipped badge.
std::string_view badgeText(const AppL10n& l10n, CheckStatus status) {
  switch (status) {
    case CheckStatus::pending:
      return l10n.chkStatusPending();
    case CheckStatus::running:
      return l10n.networkRescueStatusChecking();
    case CheckStatus::success:
      return l10n.chkStatusSuccess();
    case CheckStatus::warning:
      return l10n.chkStatusWarning();
    case CheckStatus::failed:
      return l10n.chkStatusFailed();
    case CheckStatus::skipped:
      break;
  }
  return l10n.chkStatusSkipped();
}

// Runs a flow without waiting for it; a failure that escapes it is logged.
void detach(QCoro::Task<void> task) {
  // The inner coroutine owns the task and its result is discarded, so these handlers are the only
  // place an escaping exception is seen.
  [](QCoro::Task<void> inner) -> QCoro::Task<void> {
    try {
      co_await inner;
    } catch (const std::exception& e) {
      AppRuntimeLogger::warn("startup.check.unhandled", Json{{"error", e.what()}});
    } catch (...) {
      AppRuntimeLogger::warn("startup.check.unhandled", Json{{"error", "unknown_error"}});
    }
  }(std::move(task));
}

}  // namespace

// ---- the rows ----

int CheckItemsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_items.size());
}

QVariant CheckItemsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || !_l10n) return {};
  const CheckItem& item = _items[static_cast<std::size_t>(index.row())];
  switch (role) {
    case LabelRole:
      return QString::fromStdString(item.label);
    case DetailRole:
      // Rows without a result show their hint in the detail role; hasDetail lets QML tell the two
      // apart.
      return QString::fromStdString(item.detail.value_or(item.hint));
    case HasDetailRole:
      return item.detail.has_value();
    case StatusRole:
      return static_cast<int>(item.status);
    case BadgeRole:
      return qs(badgeText(*_l10n, item.status));
    default:
      return {};
  }
}

QHash<int, QByteArray> CheckItemsModel::roleNames() const {
  return {{LabelRole, "label"},
          {DetailRole, "detail"},
          {HasDetailRole, "hasDetail"},
          {StatusRole, "status"},
          {BadgeRole, "badge"}};
}

void CheckItemsModel::set(const std::array<CheckItem, 4>& items, const AppL10n& l10n) {
  _items = items;
  _l10n = &l10n;
  // Rows are never inserted or removed, so one dataChanged over rows 0 to 3 refreshes every role.
  emit dataChanged(index(0), index(rowCount() - 1));
}

// ---- the page's logic ----

std::string networkCheckDetail(const AppL10n& l10n, UdpProbeResult result) {
  // Both failure kinds use the blocked wording with a reason; timeout, and any unlisted value,
  // gets the timeout reason.
  switch (result) {
    case UdpProbeResult::ok:
      return std::string(l10n.chkNetworkOk());
    case UdpProbeResult::blocked:
      return l10n.chkNetworkBlocked(l10n.chkNetworkRejected());
    case UdpProbeResult::timeout:
      break;
  }
  return l10n.chkNetworkBlocked(l10n.chkNetworkTimeout());
}

StartupCheck::StartupCheck(QObject* parent) : StartupCheck(AppRoot::instance().startupDeps(), parent) {}

StartupCheck::StartupCheck(StartupCheckDeps deps, QObject* parent)
    : QObject(parent),
      _deps(std::move(deps)),
      _l10n(&AppL10n::of(AppLanguage::followSystem)),
      _model(this),
      _appName(fixed_text::kAppNameChinese) {
  _buildItems();
}

StartupCheck::~StartupCheck() {
  _disposed = true;
  _watchdog.cancel();
}

QString StartupCheck::statusText() const {
  const AppL10n& l = *_l10n;
  // The thresholds follow _runChecks' steps: 0.12 shows the TUN hint, 0.40 the network hint (not
  // below 0.40), 0.65 the version hint, 0.88 the configuration hint.
  if (_progress <= 0) return qs(l.startupChecking());
  if (_progress >= 1) return qs(l.startupComplete());
  if (_progress < 0.40) return qs(l.chkHintTun());
  if (_progress < 0.65) return qs(l.chkHintNetwork());
  if (_progress < 0.88) return qs(l.chkHintVersion());
  return qs(l.chkHintConfig());
}

void StartupCheck::start() {
  // Without the app's services (a view loaded on its own) there is nothing to check.
  if (_started || !_deps.scheduler || !_deps.preferences || !_deps.loadConfig) return;
  _started = true;
  detach(_start());
}

void StartupCheck::_buildItems() {
  const AppL10n& l = *_l10n;
  const std::array<std::pair<std::string_view, std::string_view>, 4> rows = {{
      {l.chkLabelTun(), l.chkHintTun()},
      {l.chkLabelNetwork(), l.chkHintNetwork()},
      {l.chkLabelVersion(), l.chkHintVersion()},
      {l.chkLabelConfig(), l.chkHintConfig()},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rebuilding resets every row to pending with no detail, which _start does only before the
    // checks begin.
    _items[i] = CheckItem{std::string(rows[i].first), std::string(rows[i].second), CheckStatus::pending, {}};
  }
  _publish();
}

void StartupCheck::_publish() {
  _model.set(_items, *_l10n);
  emit textsChanged();
}

QCoro::Task<void> StartupCheck::_start() {
  QPointer<StartupCheck> self(this);
  try {
    // A stored language replaces the catalogue and rebuilds the rows in it; without one the system
    // language stays.
    const auto stored = _deps.preferences->getText(prefs::keys::kUiLanguage);
    if (stored) {
      const AppLanguage chosen = appLanguageFromName(*stored);
      _l10n = &AppL10n::of(chosen);
      if (_deps.languageChosen) _deps.languageChosen(chosen);
      _buildItems();
    }
  } catch (...) {
    // An unreadable preference keeps the system language.
  }
  try {
    auto load = _deps.loadConfig();
    auto config = co_await load;
    if (!self || _disposed) co_return;
    _config = config;
    // Version and app name are replaced only when the configuration carries a version; otherwise
    // the fixed app name stays and the version text stays empty.
    if (config && !config->appVersion.empty()) {
      _versionText = config->appVersion;
      _appName = config->appName;
      emit textsChanged();
    }
  } catch (...) {
    // A missing or broken configuration only leaves the version text empty.
  }
  if (!self || _disposed) co_return;
  auto pause = _deps.scheduler->sleep(kBeforeChecks);
  co_await pause;
  if (!self || _disposed) co_return;
  // Armed only now, so the 60 s limit covers the checks and not the configuration load; the lambda
  // holds a QPointer in case the page is gone.
  _watchdog = _deps.scheduler->singleShot(kStartupWatchdog, [self] {
    if (self) self->_onWatchdogTimeout();
  });
  auto checks = _runChecks();
  co_await checks;
}

QCoro::Task<void> StartupCheck::_runChecks() {
  QPointer<StartupCheck> self(this);
  auto alive = [&self] { return self && !self->_disposed; };
  try {
    _setItem(0, CheckStatus::running);
    // Progress is set before each check so statusText shows that check's hint while it runs.
    _setProgress(0.12);
    auto tun = _checkTunService();
    co_await tun;
    if (!alive()) co_return;

    _setItem(1, CheckStatus::running);
    _setProgress(0.40);
    auto network = _checkUdp443();
    co_await network;
    if (!alive()) co_return;

    _setItem(2, CheckStatus::running);
    _setProgress(0.65);
    auto version = _checkVersion();
    co_await version;
    if (!alive()) co_return;

    _setItem(3, CheckStatus::running);
    _setProgress(0.88);
    auto configStep = _deps.scheduler->sleep(kConfigStep);
    co_await configStep;
    if (!alive()) co_return;
    _setItem(3, CheckStatus::success, std::string(_l10n->chkConfigLoaded()));
    _setProgress(1.0);

    auto beforeLeaving = _deps.scheduler->sleep(kBeforeLeaving);
    co_await beforeLeaving;
    if (!alive()) co_return;
    _watchdog.cancel();
    _navigateToHome();
  } catch (const std::exception& e) {
    // Never strand the user here: finish the way the watchdog would.
    AppRuntimeLogger::warn("startup.check.failed", Json{{"error", e.what()}});
    if (!alive()) co_return;
    _watchdog.cancel();
    _skipOpenItemsAndLeave();
  }
}

QCoro::Task<void> StartupCheck::_checkTunService() {
  QPointer<StartupCheck> self(this);
  bool ready = false;
  bool failed = false;
  try {
    // A readiness answer that is false, or missing after kTunReadyLimit, leads to an install
    // attempt.
    auto query = _deps.scheduler->waitAtMost(kTunReadyLimit, _deps.isTunServiceReady());
    const std::optional<bool> answer = co_await query;
    if (!self || _disposed) co_return;
    if (answer && *answer) {
      ready = true;
    } else {
      _setItem(0, CheckStatus::running, std::string(_l10n->chkTunInstalling()));
      auto install = _deps.scheduler->waitAtMost(kTunInstallLimit, _deps.installTunService());
      const bool installed = co_await install;
      if (!self || _disposed) co_return;
      failed = !installed;
    }
  } catch (...) {
    failed = true;
  }
  if (!self || _disposed) co_return;
  // Written even after the watchdog has frozen the rows: TUN mode stays enabled only when the
  // service was ready or got installed.
  _writeBool(std::string(prefs::keys::kUiTunModeEnabled), !failed);
  if (failed) {
    _setItem(0, CheckStatus::warning, std::string(_l10n->chkTunFailed()));
  } else {
    _setItem(0, CheckStatus::success, std::string(ready ? _l10n->chkTunReady() : _l10n->chkTunInstalled()));
  }
}

QCoro::Task<void> StartupCheck::_checkUdp443() {
  QPointer<StartupCheck> self(this);
  UdpProbeResult result = UdpProbeResult::timeout;
  try {
    auto probe = _deps.scheduler->waitAtMost(
        kProbeLimit,
        probeUdp443(_deps.probeSockets, ProbeTargets::fromConfig(_config.get()), _deps.randomBytes));
    const std::optional<UdpProbeResult> outcome = co_await probe;
    // A timeout of the bounded wait, an empty outcome and any exception all count as a timeout.
    result = outcome.value_or(UdpProbeResult::timeout);
  } catch (...) {
    result = UdpProbeResult::timeout;
  }
  if (!self || _disposed) co_return;
  const bool ok = result == UdpProbeResult::ok;
  // A reachable UDP probe stores hysteria2 as the selected protocol; any failure stores
  // vlessReality.
  _writeText(std::string(prefs::keys::kUiSelectedProtocol), ok ? "hysteria2" : "vlessReality");
  _setItem(1, ok ? CheckStatus::success : CheckStatus::warning, networkCheckDetail(*_l10n, result));
}

QCoro::Task<void> StartupCheck::_checkVersion() {
  QPointer<StartupCheck> self(this);
  const AppL10n& l = *_l10n;
  try {
    auto fetch = _deps.scheduler->waitAtMost(kVersionLimit, _deps.fetchAppVersion());
    const std::optional<api::AppVersionInfo> info = co_await fetch;
    if (!self || _disposed) co_return;
    // No answer within kVersionLimit skips the row rather than warning.
    if (!info) {
      _setItem(2, CheckStatus::skipped, std::string(l.chkVersionSkipTimeout()));
      co_return;
    }
    // The configuration is loaded again here for the installed version; without one the current
    // version is an empty string.
    auto load = _deps.loadConfig();
    const auto config = co_await load;
    if (!self || _disposed) co_return;
    if (info->version.empty()) {
      _setItem(2, CheckStatus::skipped, std::string(l.chkVersionSkipEmpty()));
      co_return;
    }
    const std::string current = config ? config->appVersion : std::string();
    const bool belowLatest = compareVersionStrings(current, info->version) < 0;
    const bool belowMinimum =
        !info->minVersion.empty() && compareVersionStrings(current, info->minVersion) < 0;
    // Example: if current compares below latest and minVersion is empty, belowMinimum is false and
    // the row warns, with the forced wording only when forceUpdate is set.
    if (!belowLatest && !belowMinimum) {
      _setItem(2, CheckStatus::success, std::string(l.chkVersionOk()) + " v" + current);
      co_return;
    }
    const bool forced = info->forceUpdate || belowMinimum;
    _setItem(2, CheckStatus::warning,
             forced ? l.chkVersionNewForce(info->version) : l.chkVersionNew(info->version));
    if (_deps.leaveVersionInfo) _deps.leaveVersionInfo(*info);
  } catch (...) {
    // self is checked because the exception can surface after the object was destroyed.
    if (self && !_disposed) _setItem(2, CheckStatus::skipped, std::string(l.chkVersionSkipNetwork()));
  }
}

void StartupCheck::_setItem(int index, CheckStatus status, std::optional<std::string> detail) {
  // After the watchdog the rows stay as it left them; late results only
  // reach the preferences.
  if (_disposed || _watchdogFired) return;
  auto& item = _items[static_cast<std::size_t>(index)];
  item.status = status;
  // Without a new detail the previous one stays, so marking a row running keeps any earlier text.
  if (detail) item.detail = std::move(detail);
  _publish();
}

void StartupCheck::_setProgress(double value) {
  // After the watchdog only 1.0 is accepted, so late steps cannot move the bar back; an unchanged
  // value emits nothing.
  if (_disposed || value == _progress || (_watchdogFired && value < 1.0)) return;
  _progress = value;
  emit progressChanged();
  emit textsChanged();
}

void StartupCheck::_onWatchdogTimeout() {
  // The timer has already fired, so the handle is cleared and watchdogActive reports false from
  // here on.
  _watchdog = TimerHandle();
  if (_disposed) return;
  _watchdogFired = true;
  AppRuntimeLogger::warn("startup.check.watchdog_timeout", Json::object());
  _skipOpenItemsAndLeave();
}

void StartupCheck::_skipOpenItemsAndLeave() {
  const std::string detail(fixed_text::startupWatchdogSkipped(_l10n->language()));
  for (auto& item : _items) {
    // Finished rows keep their success or warning; only open ones get the fixed skipped text in
    // the current language.
    if (item.status == CheckStatus::pending || item.status == CheckStatus::running) {
      item.status = CheckStatus::skipped;
      item.detail = detail;
    }
  }
  _publish();
  _setProgress(1.0);
  QPointer<StartupCheck> self(this);
  // The returned handle is not kept, so this delay cannot be cancelled; the QPointer guard covers
  // a page destroyed meanwhile.
  _deps.scheduler->singleShot(kAfterWatchdog, [self] {
    if (self && !self->_disposed) self->_navigateToHome();
  });
}

void StartupCheck::_navigateToHome() {
  // Both the normal path and the watchdog path can reach here; _navigated lets only the first one
  // emit.
  if (_navigated || _disposed) return;
  _navigated = true;
  emit finishedChanged();
  emit navigateHome();
}

void StartupCheck::_writeBool(const std::string& key, bool value) {
  // Preference failures are logged and swallowed so a write never aborts the checks.
  try {
    _deps.preferences->setBool(key, value);
  } catch (const std::exception& e) {
    AppRuntimeLogger::warn("startup.check.preference_failed", Json{{"key", key}, {"error", e.what()}});
  }
}

void StartupCheck::_writeText(const std::string& key, const std::string& value) {
  try {
    _deps.preferences->setText(key, value);
  } catch (const std::exception& e) {
    AppRuntimeLogger::warn("startup.check.preference_failed", Json{{"key", key}, {"error", e.what()}});
  }
}

}  // namespace miraxo::ui
