#pragma once
// What every collaborator of the main page shares: its dependencies, the one
// "is the page still there?" check, the event log, notices, the catalogue of
// the chosen language and the user-facing failure texts.

#include <QCoro/QCoroTask>
#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "app/async/scheduler.h"
#include "app/controller/controller_ports.h"
#include "app/controller/failure_texts.h"
#include "app/l10n/app_l10n.h"

namespace miraxo::controller {

class HomePageState;

// The page's life as the flows see it.
struct PageLife {
  bool disposed = false;
};

// Taken before a wait, asked after it. The page owns every collaborator, so
// "the page exists" also means the collaborator that took the watch does.
class PageWatch {
 public:
  explicit PageWatch(std::weak_ptr<const PageLife> life) : _life(std::move(life)) {}
  // The page object still exists (it may be disposed).
  bool exists() const { return !_life.expired(); }
  // It exists and has not been disposed: state may change, notices may show.
  bool mounted() const {
    const auto life = _life.lock();
    return life && !life->disposed;
  }

 private:
  std::weak_ptr<const PageLife> _life;
};

class PageContext {
 public:
  PageContext(HomePageState& page, HomePageDeps& deps, std::shared_ptr<const PageLife> life);

  PageWatch watch() const { return PageWatch(_life); }
  bool mounted() const { return !_life->disposed; }

  Scheduler& scheduler() const { return *_deps.scheduler; }
  core::VpnCore& core() const { return *_deps.core; }
  api::BackendApi& api() const { return *_deps.backend; }
  const HomePageDeps& deps() const { return _deps; }
  // The view sink (may be missing in tools; callers check).
  HomePageUi* ui() const { return _deps.ui; }

  void log(LogLevel level, const std::string& event, Json data = Json::object()) const;
  void info(const std::string& event, Json data = Json::object()) const { log(LogLevel::info, event, data); }
  void warn(const std::string& event, Json data = Json::object()) const { log(LogLevel::warn, event, data); }
  void error(const std::string& event, Json data = Json::object()) const {
    log(LogLevel::error, event, data);
  }

  // A bottom notice, only while the page is mounted.
  void notice(AppNoticeType type, const std::string& message, std::string_view title) const;
  // Starts a flow without waiting; a failure that escapes it is logged.
  void detach(QCoro::Task<void> task) const;

  const AppL10n& l10n() const;
  AppLanguage effectiveLanguage() const;
  // The text the user sees for a failure of `operation`.
  std::string friendly(const std::exception_ptr& failure, UserFacingOperation operation) const;
  // The loaded configuration; StateError "runtime_config_not_ready" before.
  const api::ExternalApiConfig& requireRuntimeConfig() const;

  // The web addresses the failover chose, else the configured ones.
  std::string officialWebsiteUrl() const;
  std::string inviteBaseUrl() const;
  // Hands a URL to the browser; best effort, nothing is reported.
  void openUrl(const std::string& url) const;

  std::int64_t elapsedMs(std::chrono::steady_clock::time_point since) const;
  int randomInt(int low, int high) const { return _deps.randomInt(low, high); }

 private:
  HomePageState& _page;
  HomePageDeps& _deps;
  std::shared_ptr<const PageLife> _life;
};

// Small JSON helpers of the flows' log data.
Json optionalJson(const std::optional<std::string>& text);
Json optionalJson(const std::optional<std::int64_t>& number);
Json isoOrNull(const std::optional<TimePoint>& time);

}  // namespace miraxo::controller
