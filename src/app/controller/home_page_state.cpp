#include "app/controller/home_page_state.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QProcess>
#include <random>

#include "app/controller/controller_errors.h"
#include "app/controller/launch_at_startup.h"
#include "app/logging/app_runtime_logger.h"
#include "common/iso_time.h"
#include "common/mask.h"
#include "common/text.h"

namespace miraxo::controller {
namespace {

HomePageState* g_current = nullptr;

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> loadSharedConfig() {
  co_return co_await api::ExternalApiConfig::load();
}

bool openUrlWithDesktop(const std::string& url) {
  // The URL is one argument of the opener; no shell sees it.
  return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
}

QString isoOrEmpty(const std::optional<TimePoint>& tp) {
  return tp ? QString::fromStdString(formatIsoLocal(*tp)) : QString();
}

}  // namespace

HomePageState::HomePageState(HomePageDeps deps, QObject* parent)
    : QObject(parent),
      _deps(std::move(deps)),
      _scheduler(*_deps.scheduler),
      _core(_deps.core),
      _api(_deps.backend) {
  if (!_deps.loadConfig) _deps.loadConfig = loadSharedConfig;
  if (!_deps.launchAtStartup) _deps.launchAtStartup = XdgAutostart::forCurrentUser();
  if (!_deps.openUrl) _deps.openUrl = openUrlWithDesktop;
  if (!_deps.randomInt) {
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    _deps.randomInt = [engine](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(*engine);
    };
  }
  if (!_deps.tunnel) _deps.tunnel = std::make_shared<api::TunnelState>();
  if (!_deps.takeStartupVersionInfo)
    _deps.takeStartupVersionInfo = [] { return std::optional<api::AppVersionInfo>(); };

  g_current = this;
  _urlTestDelayDisplayText = std::string(_l10n().urlTestNotChecked());
  _published.resize(static_cast<std::size_t>(metaObject()->propertyCount()));
  for (int i = metaObject()->propertyOffset(); i < metaObject()->propertyCount(); ++i) {
    _published[static_cast<std::size_t>(i)] = metaObject()->property(i).read(this);
  }

  _detach(_loadCachedSessionEarly());
  _detach(_loadStatus());
  _detach(_initializeAppState());
}

HomePageState::~HomePageState() {
  dispose();
  _deps.tunnel->setUp(false);
}

HomePageState* HomePageState::current() {
  return g_current;
}

void HomePageState::dispose() {
  if (_disposed) return;
  _disposed = true;
  if (g_current == this) g_current = nullptr;
  _heartbeatTimer.cancel();
  _urlTestTimer.cancel();
  _guardianTimer.cancel();
  if (_status.running) {
    try {
      _core->stopNow();
    } catch (...) {
      // Nothing to report to: the page is gone.
    }
  }
}

void HomePageState::_changed() {
  if (_disposed) return;
  _deps.tunnel->setUp(_status.running);
  const QMetaObject* meta = metaObject();
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    QVariant value = property.read(this);
    auto& last = _published[static_cast<std::size_t>(i)];
    if (value != last) {
      last = std::move(value);
      if (property.hasNotifySignal()) property.notifySignal().invoke(this, Qt::DirectConnection);
    }
  }
  emit stateChanged();
}

void HomePageState::_log(LogLevel level, const std::string& event, Json data) const {
  data = maskSecrets(data);
  switch (level) {
    case LogLevel::info:
      AppRuntimeLogger::info(event, data);
      break;
    case LogLevel::warn:
      AppRuntimeLogger::warn(event, data);
      break;
    case LogLevel::error:
      AppRuntimeLogger::error(event, data);
      break;
  }
  if (_deps.logObserver) _deps.logObserver(level, event, data);
}

void HomePageState::_detach(QCoro::Task<void> task) {
  [](QCoro::Task<void> inner, QPointer<HomePageState> self) -> QCoro::Task<void> {
    try {
      co_await inner;
    } catch (const std::exception& e) {
      if (self) self->_logWarn("controller.flow.unhandled", {{"error", e.what()}});
    } catch (...) {
      if (self) self->_logWarn("controller.flow.unhandled", {{"error", "unknown_error"}});
    }
  }(std::move(task), QPointer<HomePageState>(this));
}

void HomePageState::_persistLater() {
  _detach(_persistNetworkPreferences());
}

std::int64_t HomePageState::_elapsedMs(std::chrono::steady_clock::time_point since) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(_scheduler.monotonicNow() - since).count();
}

int HomePageState::_randomInt(int low, int high) const {
  return _deps.randomInt(low, high);
}

void HomePageState::_showNotice(AppNoticeType type, const std::string& message, const std::string& title) {
  if (_disposed || !_deps.ui) return;
  _deps.ui->showNotice(type, title, message);
}

std::string HomePageState::_friendly(const std::exception_ptr& failure, UserFacingOperation operation) const {
  return friendlyUserErrorMessage(failure, _l10n(), operation, _tunModeEnabled);
}

const api::ExternalApiConfig& HomePageState::_requireRuntimeConfig() const {
  if (!_runtimeConfig) throw StateError("runtime_config_not_ready");
  return *_runtimeConfig;
}

std::string HomePageState::_localizedAppName() const {
  const bool chinese = isChineseLanguage(_effectiveLanguage());
  if (!_runtimeConfig) return chinese ? "米拉索VPN" : "MiraxoVPN";
  const auto& config = *_runtimeConfig;
  if (chinese) return config.appDisplayName.empty() ? config.appName : config.appDisplayName;
  return config.appName.empty() ? config.appDisplayName : config.appName;
}

std::optional<api::ApiRegion> HomePageState::_pickRegionByCode(const std::optional<std::string>& code,
                                                               const std::vector<api::ApiRegion>& regions) {
  if (!code || code->empty() || regions.empty()) return std::nullopt;
  const std::string wanted = toUpperAscii(*code);
  for (const auto& region : regions) {
    if (toUpperAscii(region.code) == wanted) return region;
  }
  return std::nullopt;
}

std::optional<api::ApiRegion> HomePageState::_pickSelectedRegion(const std::optional<api::ApiRegion>& region,
                                                                 const std::vector<api::ApiRegion>& regions) {
  if (regions.empty()) return std::nullopt;
  if (region) {
    for (const auto& candidate : regions) {
      if (candidate.code == region->code) return candidate;
    }
  }
  return regions.front();
}

std::optional<std::string> HomePageState::_connectRegionCode() const {
  if (_autoConnectEnabled) return std::string("ALL");
  if (_selectedRegion) return _selectedRegion->code;
  return std::nullopt;
}

void HomePageState::_openUserSurface() {
  _surface = _session ? UserSurface::account : UserSurface::auth;
  _changed();
}

void HomePageState::closeUserSurface() {
  _surface = UserSurface::none;
  _changed();
}

void HomePageState::chooseSection(AppSection section) {
  _section = section;
  _surface = UserSurface::none;
  _changed();
  if (section == AppSection::home) _triggerHomeHeartbeatIfNeeded();
}

void HomePageState::selectSection(int section) {
  if (section < 0 || section > static_cast<int>(AppSection::renew)) return;
  chooseSection(static_cast<AppSection>(section));
}

void HomePageState::selectRegion(const api::ApiRegion& region) {
  _autoConnectEnabled = false;
  _selectedRegion = region;
  _selectedRegionCode = region.code;
  _changed();
  _persistLater();
}

void HomePageState::selectRegionByCode(const QString& code) {
  if (auto region = _pickRegionByCode(code.toStdString(), _regions)) selectRegion(*region);
}

void HomePageState::toggleAutomaticRegion() {
  _autoConnectEnabled = !_autoConnectEnabled;
  _changed();
  _persistLater();
}

void HomePageState::selectProtocol(VpnProtocol protocol) {
  _selectedProtocol = protocol;
  _changed();
  _persistLater();
}

void HomePageState::selectLanguage(AppLanguage language) {
  _language = language;
  if (_deps.ui) _deps.ui->setWindowTitle(_localizedAppName());
  _changed();
  _persistLater();
  _detach(_syncRegions(false));
  _detach(_syncBlogs(true));
}

void HomePageState::_openLogs() {
  if (alive() && _deps.ui) _deps.ui->openLogs();
}

void HomePageState::_openNetworkRescue() {
  if (alive() && _deps.ui) _deps.ui->openRescue();
}

QString HomePageState::qmlUsername() const {
  return _session ? QString::fromStdString(_session->user.username.empty() ? _session->username
                                                                           : _session->user.username)
                  : QString();
}

QString HomePageState::qmlSelectedRegionCode() const {
  return _selectedRegionCode ? QString::fromStdString(*_selectedRegionCode) : QString();
}

QVariantList HomePageState::qmlRegions() const {
  QVariantList list;
  for (const auto& region : _regions) {
    QVariantMap item;
    item[QStringLiteral("code")] = QString::fromStdString(region.code);
    item[QStringLiteral("name")] = QString::fromStdString(region.localizedName(_effectiveLanguage()));
    item[QStringLiteral("continent")] = QString::fromStdString(region.continent);
    list.append(item);
  }
  return list;
}

QString HomePageState::qmlStatusError() const {
  return _status.error ? QString::fromStdString(*_status.error) : QString();
}

QString HomePageState::qmlLastHeartbeatAt() const {
  return isoOrEmpty(_lastHeartbeatAt);
}
QString HomePageState::qmlServerTime() const {
  return isoOrEmpty(_serverTime);
}

QString HomePageState::qmlAppVersion() const {
  return QString::fromStdString(_runtimeConfig ? _runtimeConfig->appVersion : std::string());
}

}  // namespace miraxo::controller
