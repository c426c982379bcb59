// Sign-in, registration and sign-out.

#include "app/controller/session_flow.h"

#include "app/controller/connection_flow.h"
#include "app/controller/connection_monitors.h"
#include "app/controller/home_page_state.h"
#include "app/controller/page_bootstrap.h"
#include "app/l10n/fixed_texts.h"
#include "common/text.h"

namespace miraxo::controller {
namespace {

// The backend's account name, or the name the user typed when the backend returned an empty one.
std::string shownName(const api::AuthSession& session, const std::string& typed) {
  return session.user.username.empty() ? typed : session.user.username;
}

}  // namespace

SessionFlow::SessionFlow(HomePageState& page, PageContext& context) : _page(page), _context(context) {}

QCoro::Task<bool> SessionFlow::login(std::string username, std::string password) {
  // The busy flag stops a second sign-in or registration from starting while one runs. It is set
  // after this check and cleared on every path whose page is still mounted.
  if (_page.authBusy()) co_return false;
  // The watch tells, after each suspension, whether the page still exists or is mounted, so later
  // steps do not touch a closed page.
  const PageWatch page = _context.watch();
  _context.info("auth.login.started", {{"username", username}});
  _page.setAuthBusy(true);
  std::exception_ptr failure;
  try {
    QCoro::Task<api::AuthSession> signingIn = _context.api().login(username, password);
    const api::AuthSession session = co_await signingIn;
    // Returning here skips applying the session, the notice and clearing the busy flag.
    if (!page.mounted()) co_return false;
    _page.applySignedIn(session);
    // Starts a fresh heartbeat schedule for the new session, without an immediate beat.
    startHeartbeat(false);
    const std::string name = shownName(session, username);
    _context.notice(AppNoticeType::success, _context.l10n().welcomeBackUser(name),
                    fixed_text::signInSyncedTitle(_context.effectiveLanguage()));
    _context.info("auth.login.succeeded",
                  {{"username", name}, {"device_id", session.deviceId}, {"status", session.user.status}});
    _page.setAuthBusy(false);
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is reported only while the page exists, and the busy flag is cleared only while it
  // is also mounted.
  if (!page.exists()) co_return false;
  _showLoginFailure(failure, username);
  if (page.mounted()) _page.setAuthBusy(false);
  co_return false;
}

void SessionFlow::_showLoginFailure(const std::exception_ptr& failure, const std::string& username) {
  const auto& l10n = _context.l10n();
  try {
    // Rethrowing the stored exception lets the handlers pick the device-limit case by its type;
    // every other failure gets the generic friendly message.
    std::rethrow_exception(failure);
  } catch (const api::DeviceLimitExceededException& limit) {
    // The server's text is chosen by the language tag of the current language, e.g. "zh-TW" for
    // traditional Chinese.
    const std::string message = limit.messageFor(activeLanguageTagForServerMessage());
    _context.warn("auth.login.device_limit_exceeded",
                  {{"username", username}, {"device_count", limit.deviceCount()}});
    _context.notice(AppNoticeType::failure, message, l10n.noticeDeviceLimitExceeded());
  } catch (...) {
    _context.error("auth.login.failed", {{"username", username}, {"error", failureText(failure)}});
    _context.notice(AppNoticeType::failure, _context.friendly(failure, UserFacingOperation::login),
                    l10n.noticeLoginFailed());
  }
}

QCoro::Task<bool> SessionFlow::registerAccount(std::string username, std::string password) {
  if (_page.authBusy()) co_return false;
  const PageWatch page = _context.watch();
  _context.info("auth.register.started",
                {{"username", username},
                 {"regions_count", _page.regions().size()},
                 {"selected_region_code", optionalJson(_page.selectedRegionCode())}});
  std::exception_ptr failure;
  try {
    // With no regions loaded, they are synced first, and the flow stops if the page unmounted
    // meanwhile. The busy flag is set only after this sync.
    if (_page.regions().empty()) {
      // The backend's registration takes the first region's id.
      QCoro::Task<void> syncing = _page.startup().syncRegions(false);
      co_await syncing;
      if (!page.mounted()) co_return false;
    }
    _page.setAuthBusy(true);
    QCoro::Task<api::AuthSession> registering =
        _context.api().registerAccount(username, password, _page.regions());
    const api::AuthSession session = co_await registering;
    if (!page.mounted()) co_return false;
    _page.applySignedIn(session);
    startHeartbeat(false);
    const auto& l10n = _context.l10n();
    _context.notice(AppNoticeType::success, std::string(l10n.noticeRegisterSuccessMsg()),
                    l10n.noticeRegisterSuccess());
    _context.info("auth.register.succeeded", {{"username", shownName(session, username)},
                                              {"device_id", session.deviceId},
                                              {"status", session.user.status}});
    _page.setAuthBusy(false);
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!page.exists()) co_return false;
  // The error is logged whenever the page exists, while the notice and the busy reset need it
  // mounted.
  _context.error("auth.register.failed", {{"username", username}, {"error", failureText(failure)}});
  if (page.mounted()) {
    _context.notice(AppNoticeType::failure, _context.friendly(failure, UserFacingOperation::registration),
                    _context.l10n().noticeRegisterFailed());
    _page.setAuthBusy(false);
  }
  co_return false;
}

// Disconnects when the core runs and waits for it.
QCoro::Task<void> SessionFlow::_disconnectIfRunning() {
  // Returns at once when the core is not running, so logout awaits a disconnect only when there is
  // one.
  if (!_page.running()) co_return;
  QCoro::Task<void> stopping = _page.connectionFlow().disconnect();
  co_await stopping;
}

QCoro::Task<void> SessionFlow::logout() {
  const PageWatch page = _context.watch();
  // Health monitoring stops first; then the connection is stopped and awaited before the session
  // is dropped.
  _page.monitors().stopHealthMonitor();
  QCoro::Task<void> stopping = _disconnectIfRunning();
  co_await stopping;
  if (!page.exists()) co_return;
  // The backend logout runs as long as the page exists, even when it is unmounted; only the
  // signed-out state and the notice need it mounted.
  _context.api().logout();
  if (!page.mounted()) co_return;
  // The heartbeat and guardian timers run on; they find no session.
  _page.applySignedOut();
  const auto& l10n = _context.l10n();
  _context.notice(AppNoticeType::info, std::string(l10n.noticeLoggedOutMsg()), l10n.noticeLoggedOut());
}

QCoro::Task<void> SessionFlow::clearCacheAndLogout() {
  // The cache is cleared before the mounted check, so it is cleared even when the sign-out that
  // follows is skipped.
  _context.api().clearAllCache();
  if (!_context.mounted()) co_return;
  QCoro::Task<void> signingOut = logout();
  co_await signingOut;
}

std::string SessionFlow::activeLanguageTagForServerMessage() const {
  // Every language other than English, Russian and traditional Chinese maps to "zh-CN".
  switch (_context.effectiveLanguage()) {
    case AppLanguage::en:
      return "en";
    case AppLanguage::ru:
      return "ru";
    case AppLanguage::zhTw:
      return "zh-TW";
    default:
      return "zh-CN";
  }
}

std::string SessionFlow::resolveDeviceLimitExceededMessage(const Json& messages) const {
  // A tag counts only when it holds a string that is not blank after trimming; when `messages` is
  // not an object, no tag counts.
  auto textAt = [&](const std::string& tag) -> std::optional<std::string> {
    if (!messages.is_object() || !messages.contains(tag) || !messages[tag].is_string()) return std::nullopt;
    auto text = messages[tag].get<std::string>();
    if (trim(text).empty()) return std::nullopt;
    return text;
  };
  // The lookup order is: the current language, then "zh-CN", then the first usable value in the
  // object's iteration order, then the catalogue text. E.g. with English active and {"en":"
  // ","ru":"limit"}, "en" is blank and "zh-CN" is absent, giving "limit".
  if (auto own = textAt(activeLanguageTagForServerMessage())) return *own;
  if (auto base = textAt("zh-CN")) return *base;
  if (messages.is_object()) {
    for (const auto& [tag, value] : messages.items()) {
      if (value.is_string() && !trim(value.get<std::string>()).empty()) return value.get<std::string>();
    }
  }
  return std::string(_context.l10n().noticeDeviceLimitExceededMsg());
}

}  // namespace miraxo::controller
