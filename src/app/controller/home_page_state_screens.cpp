// Operations behind the screens: the account page, the support chat, the
// update check, rewards and renewal, and the news list.

#include "app/controller/controller_errors.h"
#include "app/controller/home_page_state.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "common/uri.h"
#include "common/version.h"

namespace miraxo::controller {

// ---- account page ----

QCoro::Task<void> HomePageState::_changePassword(std::string currentPassword, std::string newPassword) {
  QPointer<HomePageState> self(this);
  // Without a session, StateError is raised before any request is sent.
  if (!_session) throw StateError("login_required");
  api::AuthSession session =
      co_await _api->changePassword(std::move(currentPassword), std::move(newPassword), *_session);
  if (!_mounted(self)) co_return;
  // The server returns a new session after the change; it replaces the old one, and the heartbeat
  // bookkeeping is reset to it before the heartbeat restarts.
  _session = session;
  _heartbeatFailureCount = 0;
  _lastHeartbeatAt = session.lastHeartbeatAt;
  _serverTime = session.serverTime;
  _changed();
  _startHeartbeat(false);
  _showNotice(AppNoticeType::success, std::string(_l10n().noticeChangePasswordSuccessMsg()),
              std::string(_l10n().noticeChangePasswordSuccess()));
}

QCoro::Task<void> HomePageState::_removeDevice(api::DeviceProfile device) {
  QPointer<HomePageState> self(this);
  if (!_session) co_return;
  // The hardware id falls back to the device id when the profile has none.
  const std::string hardwareId = device.hardwareUniqueId.value_or(device.id);
  co_await _api->removeDevice(device.id, hardwareId, *_session);
  if (!_mounted(self)) co_return;
  // No local device list is edited here; a heartbeat tagged device_remove follows the removal.
  co_await _performHeartbeat(false, "device_remove");
}

// ---- support chat ----

std::optional<api::SupportMessagesSnapshot> HomePageState::_handleLoadCachedSupportMessages() {
  // When logged out, nothing cached is read and the caller gets nullopt.
  if (!_session) return std::nullopt;
  return _api->loadCachedSupportMessages(*_session);
}

QCoro::Task<api::SupportMessagesPage> HomePageState::_handleFetchSupportMessages(
    std::optional<std::int64_t> afterId, std::optional<std::int64_t> beforeId) {
  if (!_session) throw StateError(std::string(_l10n().supportLoginFirst()));
  co_return co_await _api->fetchSupportMessages(afterId, beforeId, *_session);
}

QCoro::Task<api::SupportChatMessage> HomePageState::_handleSendSupportText(std::string text) {
  if (!_session) throw StateError(std::string(_l10n().supportLoginFirst()));
  co_return co_await _api->sendSupportMessage(std::move(text), *_session);
}

QCoro::Task<api::SupportChatMessage> HomePageState::_handleSendSupportImage(std::string bytes,
                                                                            std::string fileName) {
  if (!_session) throw StateError(std::string(_l10n().supportLoginFirst()));
  // The session is copied once, so the upload and the send use the same credentials even if
  // _session changes while the upload is awaited.
  const api::AuthSession session = *_session;
  const std::string url = co_await _api->uploadImage(std::move(bytes), std::move(fileName), session);
  co_return co_await _api->sendSupportImage(url, session);
}

// ---- update check ----

QCoro::Task<void> HomePageState::_checkAppVersion() {
  // Manual update check with three outcomes: a failure notice when the version cannot be fetched,
  // an up-to-date message, or the update prompt.
  QPointer<HomePageState> self(this);
  std::optional<api::AppVersionInfo> info;
  try {
    info = co_await _api->fetchAppVersion();
  } catch (...) {
    info.reset();
  }
  if (!_mounted(self)) co_return;
  if (!info) {
    _showNotice(AppNoticeType::failure, std::string(_l10n().noticeCheckUpdateFailedMsg()),
                std::string(_l10n().noticeCheckUpdateFailed()));
    co_return;
  }
  // Until the runtime configuration is loaded, the version compared is 0.1.0.
  const std::string current = _runtimeConfig ? _runtimeConfig->appVersion : std::string("0.1.0");
  const bool required = !info->minVersion.empty() && compareVersionStrings(current, info->minVersion) < 0;
  // Example: current 1.2.0, latest 1.3.0 and minimum 1.1.0 give required false with current below
  // latest, so the prompt opens unforced unless forceUpdate is set. With current 1.3.0 and no
  // minimum, the up-to-date message shows. An empty latest version always counts as up to date,
  // even when below the minimum.
  if (info->version.empty() || (compareVersionStrings(current, info->version) >= 0 && !required)) {
    if (_deps.ui) _deps.ui->showFloatingMessage(std::string(_l10n().noticeUpToDate()));
    co_return;
  }
  if (_deps.ui) _deps.ui->openUpdatePrompt(*info, current, required || info->forceUpdate);
}

// ---- rewards and renewal ----

QCoro::Task<api::LuckyDrawResult> HomePageState::_handleLuckyDraw() {
  if (!_session) throw StateError("login_required");
  co_return co_await _api->luckyDraw(*_session);
}

QCoro::Task<api::LuckyStatsResult> HomePageState::_handleFetchLuckyStats() {
  // The optional session is passed as is, so no login check is made here.
  co_return co_await _api->fetchLuckyStats(_session);
}

std::optional<api::LuckyStatsResult> HomePageState::_handleLoadCachedLuckyStats() {
  return _api->loadCachedLuckyStats();
}

// The address from the API wins and the configured one is the fallback; an empty string results
// when neither is set.
std::string HomePageState::_inviteBaseUrl() const {
  std::string chosen = _api->inviteBaseUrl();
  if (!chosen.empty()) return chosen;
  return _runtimeConfig ? _runtimeConfig->inviteBaseUrl : std::string();
}

std::string HomePageState::_officialWebsiteUrl() const {
  std::string chosen = _api->officialWebsiteUrl();
  if (!chosen.empty()) return chosen;
  return _runtimeConfig ? _runtimeConfig->officialWebsiteUrl : std::string();
}

std::string HomePageState::_buildRenewPayUrl(const api::RenewPlan& plan, const std::string& username) const {
  std::string base = _officialWebsiteUrl();
  // One trailing slash is dropped, so site/ and site both give site/pay/<username>/<pay
  // parameter>, with each segment percent-encoded.
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/pay/" + encodeUriComponent(username) + "/" +
         encodeUriComponent(plan.effectivePayPathParam());
}

void HomePageState::_handleOpenRenewPlan(const api::RenewPlan& plan) {
  // The profile username is preferred; the session username is used only when the profile one is
  // empty.
  const std::string username =
      _session ? (_session->user.username.empty() ? _session->username : _session->user.username)
               : std::string();
  if (_session && !username.empty()) {
    _openUrl(_buildRenewPayUrl(plan, username));
    return;
  }
  // Without a usable username, the user is warned and sent to the user surface instead of a
  // payment page.
  _showNotice(AppNoticeType::warning, std::string(_l10n().noticeRenewLoginRequiredMsg()),
              std::string(_l10n().noticePleaseLogin()));
  _openUserSurface();
}

void HomePageState::_openUrl(const std::string& url) {
  // Empty addresses are ignored without calling the opener.
  if (url.empty()) return;
  try {
    _deps.openUrl(url);
  } catch (...) {
    // Opening a page is best effort; nothing is reported.
  }
}

// ---- news ----

QCoro::Task<void> HomePageState::_syncBlogs(bool silent) {
  // A silent sync leaves the spinner flag untouched at the start, but _blogsSyncing is cleared at
  // the end either way.
  QPointer<HomePageState> self(this);
  if (!alive()) co_return;
  if (!silent) {
    _blogsSyncing = true;
    _changed();
  }
  bool synced = false;
  try {
    api::BlogSnapshot snapshot = co_await _api->syncBlogs();
    if (!_mounted(self)) co_return;
    _blogs = std::move(snapshot.posts);
    _blogsSyncedAt = snapshot.syncedAt;
    synced = true;
  } catch (...) {
    synced = false;
  }
  if (!_mounted(self)) co_return;
  // On failure, the cached snapshot replaces the list; with no cache, the current list stays as it
  // was.
  if (!synced) {
    if (auto cached = _api->loadCachedBlogs()) {
      _blogs = cached->posts;
      _blogsSyncedAt = cached->syncedAt;
    }
  }
  _blogsSyncing = false;
  _changed();
}

void HomePageState::_markBlogRead(const api::ApiBlogPost& post) {
  // An already-read post causes no change notification and no preferences write.
  if (_readBlogIds.contains(post.id)) return;
  _readBlogIds.insert(post.id);
  _changed();
  _persistReadBlogIds();
}

void HomePageState::_markAllBlogsRead() {
  if (_blogs.empty()) return;
  // The set is rebuilt from the current list only, so ids of posts no longer listed are dropped
  // from storage.
  _readBlogIds.clear();
  for (const auto& post : _blogs) _readBlogIds.insert(post.id);
  _changed();
  _persistReadBlogIds();
}

void HomePageState::_persistReadBlogIds() {
  std::vector<std::string> ids;
  // Ids are stored as decimal strings, which _loadReadBlogIds parses back.
  for (auto id : _readBlogIds) ids.push_back(std::to_string(id));
  _deps.preferences->setTextList(prefs::keys::kUiReadBlogIds, ids);
}

std::string HomePageState::_buildBlogUrl(const api::ApiBlogPost& post) const {
  // Gives <site>/blog/<id> from the official website address.
  return _officialWebsiteUrl() + "/blog/" + std::to_string(post.id);
}

int HomePageState::_unreadBlogCount() const {
  int unread = 0;
  for (const auto& post : _blogs) {
    if (!_readBlogIds.contains(post.id)) ++unread;
  }
  return unread;
}

}  // namespace miraxo::controller
