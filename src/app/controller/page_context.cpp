/*
 * Implements the shared page context: log data masked before it reaches the runtime logger and the
 * optional observer, notices shown only while mounted and with a view present, detached flows
 * whose escaping failures become warnings, and lookups of the language catalogue, failure texts,
 * configuration and web addresses from the page state and dependencies. Each flow's "still alive"
 * check comes from watch(), a weak handle on the page's shared life record.
 */
#include "app/controller/page_context.h"

#include "app/controller/controller_errors.h"
#include "app/controller/home_page_state.h"
#include "app/logging/app_runtime_logger.h"
#include "common/iso_time.h"
#include "common/mask.h"

namespace miraxo::controller {

PageContext::PageContext(HomePageState& page, HomePageDeps& deps, std::shared_ptr<const PageLife> life)
    : _page(page), _deps(deps), _life(std::move(life)) {}

void PageContext::log(LogLevel level, const std::string& event, Json data) const {
  // Masked once, before both sinks, so the observer sees the same masked data as the logger.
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

void PageContext::notice(AppNoticeType type, const std::string& message, std::string_view title) const {
  if (!mounted() || !_deps.ui) return;
  _deps.ui->showNotice(type, std::string(title), message);
}

void PageContext::detach(QCoro::Task<void> task) const {
  // The wrapper takes the task, the context pointer and a watch by value; it touches the context
  // only while the watch says the page exists.
  [](QCoro::Task<void> inner, const PageContext* context, PageWatch page) -> QCoro::Task<void> {
    try {
      co_await inner;
    } catch (const std::exception& e) {
      if (page.exists()) context->warn("controller.flow.unhandled", {{"error", e.what()}});
    } catch (...) {
      if (page.exists()) context->warn("controller.flow.unhandled", {{"error", "unknown_error"}});
    }
  }(std::move(task), this, watch());
}

const AppL10n& PageContext::l10n() const {
  return AppL10n::of(_page.language());
}

AppLanguage PageContext::effectiveLanguage() const {
  return miraxo::effectiveLanguage(_page.language());
}

std::string PageContext::friendly(const std::exception_ptr& failure, UserFacingOperation operation) const {
  return friendlyUserErrorMessage(failure, l10n(), operation, _page.tunModeEnabled());
}

const api::ExternalApiConfig& PageContext::requireRuntimeConfig() const {
  const auto& config = _page.runtimeConfig();
  // Flows that need the configuration fail here before it has loaded, instead of reading a missing
  // value.
  if (!config) throw StateError("runtime_config_not_ready");
  return *config;
}

std::string PageContext::officialWebsiteUrl() const {
  // An empty address from the backend means no failover choice; then the configured one is used,
  // or an empty string without configuration.
  std::string chosen = _deps.backend->officialWebsiteUrl();
  if (!chosen.empty()) return chosen;
  const auto& config = _page.runtimeConfig();
  return config ? config->officialWebsiteUrl : std::string();
}

std::string PageContext::inviteBaseUrl() const {
  std::string chosen = _deps.backend->inviteBaseUrl();
  if (!chosen.empty()) return chosen;
  const auto& config = _page.runtimeConfig();
  return config ? config->inviteBaseUrl : std::string();
}

void PageContext::openUrl(const std::string& url) const {
  // An empty URL is ignored without calling the opener.
  if (url.empty()) return;
  try {
    _deps.openUrl(url);
  } catch (...) {
    // Opening a page is best effort; nothing is reported.
  }
}

std::int64_t PageContext::elapsedMs(std::chrono::steady_clock::time_point since) const {
  // Uses the scheduler's monotonic clock; a `since` taken 1.5 s earlier yields 1500.
  return std::chrono::duration_cast<std::chrono::milliseconds>(scheduler().monotonicNow() - since).count();
}

Json optionalJson(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json optionalJson(const std::optional<std::int64_t>& number) {
  return number ? Json(*number) : Json(nullptr);
}

Json isoOrNull(const std::optional<TimePoint>& time) {
  // Missing times log as JSON null, present ones as local ISO text.
  return time ? Json(formatIsoLocal(*time)) : Json(nullptr);
}

}  // namespace miraxo::controller
