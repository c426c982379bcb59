/*
 * Turns a bound HomePageState into the values and operations the QML account page reads. refresh
 * rebuilds every property from the page's session and the current catalogue, then emits changed;
 * the binding reruns it when the session, server time, last heartbeat or developer mode changes.
 * Each operation (heartbeat, device removal, password change, cache clear) has two steps. A public
 * entry checks its busy flag and the live page. A coroutine, started through runScreenTask, sets
 * the flag, awaits the page's flow and clears the flag if the view still exists. Removal and
 * password-change failures become screen notices; heartbeat and cache failures are swallowed.
 */
#include "app/ui/backends/account/account_page_view.h"

#include "app/controller/failure_texts.h"
#include "app/controller/home_page_state.h"
#include "app/controller/session_flow.h"
#include "app/l10n/fixed_texts.h"
#include "app/ui/backends/account/account_values.h"
#include "app/ui/backends/home/remaining_time.h"
#include "app/ui/backends/home/screen_task.h"
#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/shell_view.h"
#include "common/mask.h"

namespace miraxo::ui {
namespace {

// Rebuilt from the current catalogue on every refresh, so the map always matches the language in
// effect at that refresh.
QVariantMap pageTexts(const AppL10n& l) {
  namespace f = fixed_text;
  return {
      {"notLoggedIn", qs(l.notLoggedIn())},
      {"title", qs(l.myAccountTitle())},
      {"membership", qs(l.memberLevelTitle())},
      {"status", qs(l.accountStatusTitle())},
      {"remaining", qs(l.remainingTimeLabel())},
      {"devices", qs(l.deviceMgmtTitle())},
      {"lastActive", qs(l.lastActiveLabel())},
      {"deviceId", qs(l.deviceIdLabel())},
      {"lastHeartbeat", qs(l.lastHeartbeatLabel())},
      {"serverTime", qs(l.serverTimeLabel())},
      {"failoverTest", qs(f::kFailoverTestButton)},
      {"failoverTestRunning", qs(f::kFailoverTestRunning)},
      {"clearCache", qs(f::kClearCacheButton)},
      {"clearCacheRunning", qs(f::kClearCacheRunning)},
      {"actions", qs(l.actionsLabel())},
      {"changePassword", qs(l.changePasswordTitle())},
      {"currentPassword", qs(l.currentPasswordHint())},
      {"newPassword", qs(l.newPasswordHint())},
      {"cancel", qs(l.cancelLabel())},
      {"confirm", qs(f::kConfirm)},
      {"removeTitle", qs(l.removeDeviceTitle())},
      {"removeHint", qs(l.removeDeviceLogoutHint())},
      {"remove", qs(l.removeLabel())},
      {"devOptions", qs(f::kDevOptionsTitle)},
      {"devOn", qs(f::kDevModeOn)},
      {"devOnSubtitle", qs(f::kDevModeOnSubtitle)},
      {"devOff", qs(f::kDevModeOff)},
      {"devOffSubtitle", qs(f::kDevModeOffSubtitle)},
      {"unlockCode", qs(f::kDevUnlockCodeLabel)},
      {"clearCacheTitle", qs(f::kClearCacheTitle)},
      {"clearCacheMessage", qs(f::kClearCacheMessage)},
      {"clearCacheCancel", qs(f::kClearCacheCancel)},
      {"clearCacheConfirm", qs(f::kClearCacheConfirm)},
  };
}

}  // namespace

AccountPageView::AccountPageView(QObject* parent) : QObject(parent) {
  refresh();
}

void AccountPageView::setPage(QObject* object) {
  using P = controller::HomePageState;
  // The four page-state signals each rerun refresh. pageChanged is emitted only when attach
  // returns true.
  if (_binding.attach(
          this, object,
          {&P::sessionChanged, &P::serverTimeChanged, &P::lastHeartbeatAtChanged, &P::devModeUnlockedChanged},
          &AccountPageView::refresh))
    emit pageChanged();
}

void AccountPageView::refresh() {
  const AppL10n& l = L10nBridge::instance().catalogue();
  const controller::HomePageState* page = _binding.live();
  // Without a live page the view renders as signed out, even if a page object is still set.
  const auto& session = page ? page->session() : std::nullopt;
  _texts = pageTexts(l);
  _signedIn = session.has_value();
  _devMode = page && page->devModeUnlocked();
  // A signed-out view passes no level, so it gets whatever theme memberLevelTheme gives for
  // nullopt. The slot order 0..3 matches the levelTextColor, levelFrom, levelTo and levelBorder
  // getters.
  const MemberLevelTheme theme =
      memberLevelTheme(session ? std::optional(session->user.memberLevel) : std::nullopt);
  _levelColors[0] = theme.text;
  _levelColors[1] = theme.from;
  _levelColors[2] = theme.to;
  _levelColors[3] = theme.border;
  if (session) {
    const api::ApiUserProfile& user = session->user;
    // The profile's username wins. An empty one falls back to the name stored in the session.
    _username = QString::fromStdString(user.username.empty() ? session->username : user.username);
    _enabled = isUserEnabled(user.status);
    // The password is rebuilt from the session on every refresh, so the revealed state survives
    // session updates.
    _password = QString::fromStdString(_revealed ? session->password : maskPassword(session->password));
    _levelText = qs(l.memberLevel(static_cast<int>(user.memberLevel)));
    _statusText = QString::fromStdString(l.userStatus(user.status));
    const RemainingTime left = remainingTimeOf(session, page->serverTimeValue());
    _remainingText = QString::fromStdString(left.text);
    _remainingColor = remainingToneColor(left.tone);
    _devices = deviceCards(user);
    // The page's latest heartbeat wins over the session's copy. For server time below, the order
    // is reversed: the session's value comes first, then the page's.
    const auto& heartbeat =
        page->lastHeartbeatAtTime() ? page->lastHeartbeatAtTime() : session->lastHeartbeatAt;
    _lastHeartbeatText = timeWithSecondsOr(heartbeat, l.notSyncedLabel());
    const auto& serverTime = session->serverTime ? session->serverTime : page->serverTimeValue();
    _serverTimeText = timeWithSecondsOr(serverTime, l.notSyncedLabel());
  } else {
    _username.clear();
    _password.clear();
    // Signed out counts as enabled, so nothing is drawn in red.
    _enabled = true;
    _levelText = qs(l.guestLabel());
    _statusText.clear();
    _remainingText = qs(fixed_text::kRemainingNone);
    _remainingColor = remainingToneColor(RemainingTone::normal);
    _devices.clear();
    _lastHeartbeatText = _serverTimeText = qs(l.notSyncedLabel());
  }
  emit changed();
}

void AccountPageView::toggleReveal() {
  _revealed = !_revealed;
  refresh();
}

// ---- heartbeat ----

void AccountPageView::refreshHeartbeat() {
  // Only one manual heartbeat runs at a time. The flag set in the coroutine blocks a second one
  // until it resumes.
  if (_refreshing || !_binding.live()) return;
  runScreenTask(_refreshHeartbeat());
}

QCoro::Task<void> AccountPageView::_refreshHeartbeat() {
  // Guarded pointers, because the view or the page may be destroyed while the coroutine is
  // suspended. Members are touched after co_await only if self is still set.
  QPointer<AccountPageView> self(this);
  QPointer<controller::HomePageState> page(_binding.page());
  _refreshing = true;
  emit changed();
  // Exceptions are swallowed so that _refreshing is always reset when the view survives.
  try {
    QCoro::Task<void> beat = page->sessionFlow().performHeartbeat(true, "manual");
    co_await beat;
  } catch (...) {
    // The heartbeat reports its own failures.
  }
  if (!self) co_return;
  _refreshing = false;
  emit changed();
}

// ---- devices ----

bool AccountPageView::canRemove(const QString& deviceId) const {
  // A running removal, an absent page, an id not among the cards, or the placeholder card each
  // give false.
  if (_removingId || !_binding.live()) return false;
  for (const QVariant& card : _devices) {
    const QVariantMap map = card.toMap();
    if (map.value("id").toString() == deviceId) return !map.value("placeholder").toBool();
  }
  return false;
}

QString AccountPageView::removeQuestion(const QString& deviceName) const {
  return QString::fromStdString(
      L10nBridge::instance().catalogue().removeDeviceConfirm(deviceName.toStdString()));
}

void AccountPageView::removeDevice(const QString& deviceId) {
  if (!canRemove(deviceId)) return;
  runScreenTask(_removeDevice(deviceId));
}

QCoro::Task<void> AccountPageView::_removeDevice(QString deviceId) {
  QPointer<AccountPageView> self(this);
  QPointer<controller::HomePageState> page(_binding.page());
  std::optional<api::DeviceProfile> device;
  // An empty static list gives the loop something to iterate when there is no session.
  static const std::vector<api::DeviceProfile> kNone;
  const auto& session = page->session();
  // There is no break, so if ids repeat the last match is used. The profile is copied, so it stays
  // valid while the session changes during the await.
  for (const auto& candidate : session ? session->user.deviceProfiles : kNone) {
    if (QString::fromStdString(candidate.id) == deviceId) device = candidate;
  }
  // A device that has left the session since the dialog opened ends the task without setting any
  // flag.
  if (!device) co_return;
  _removingId = deviceId;
  emit changed();
  bool failed = false;
  try {
    QCoro::Task<void> removal = page->account()->removeDevice(*device);
    co_await removal;
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  _removingId.reset();
  emit changed();
  // The notice is shown only when the page still exists and is alive; a successful removal shows
  // nothing here.
  if (failed && page && page->alive()) {
    const AppL10n& l = L10nBridge::instance().catalogue();
    page->showScreenNotice(controller::AppNoticeType::failure, l.removeDeviceFailed(),
                           std::string(l.removeDeviceFailedMsg()));
  }
}

// ---- password ----

void AccountPageView::changePassword(const QString& current, const QString& replacement) {
  controller::HomePageState* page = _binding.live();
  if (_changingPassword || !page) return;
  // Example: current "abc" with an empty replacement shows the fill-password warning and starts no
  // request.
  if (current.isEmpty() || replacement.isEmpty()) {
    const AppL10n& l = L10nBridge::instance().catalogue();
    page->showScreenNotice(controller::AppNoticeType::warning, l.hintLabel(),
                           std::string(l.fillPasswordHint()));
    return;
  }
  runScreenTask(_changePassword(current.toStdString(), replacement.toStdString()));
}

QCoro::Task<void> AccountPageView::_changePassword(std::string current, std::string replacement) {
  QPointer<AccountPageView> self(this);
  QPointer<controller::HomePageState> page(_binding.page());
  _changingPassword = true;
  emit changed();
  // The exception is kept so that friendlyUserErrorMessage can choose the text from it and from
  // the TUN mode.
  std::exception_ptr failure;
  try {
    QCoro::Task<void> change = page->account()->changePassword(std::move(current), std::move(replacement));
    co_await change;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure && page && page->alive()) {
    const AppL10n& l = L10nBridge::instance().catalogue();
    page->showScreenNotice(
        controller::AppNoticeType::failure, l.changePasswordFailed(),
        controller::friendlyUserErrorMessage(failure, l, controller::UserFacingOperation::changePassword,
                                             page->tunModeEnabled()));
  }
  _changingPassword = false;
  emit changed();
}

// ---- developer mode ----

bool AccountPageView::unlockDevMode(bool on, const QString& code) {
  controller::HomePageState* page = _binding.live();
  if (!page) return false;
  const auto& config = page->runtimeConfig();
  // Without a configured code nothing unlocks, not even an empty entry.
  if (!config || config->devUnlockPassword.empty()) return false;
  // An exact, case-sensitive match. The same code turns developer mode both on and off, since `on`
  // is passed through.
  if (code.toStdString() != config->devUnlockPassword) return false;
  page->setDevMode(on);
  return true;
}

// ---- cache ----

void AccountPageView::clearCache() {
  if (_clearingCache || !_binding.live()) return;
  runScreenTask(_clearCache());
}

QCoro::Task<void> AccountPageView::_clearCache() {
  QPointer<AccountPageView> self(this);
  QPointer<controller::HomePageState> page(_binding.page());
  _clearingCache = true;
  emit changed();
  try {
    QCoro::Task<void> clearing = page->sessionFlow().clearCacheAndLogout();
    co_await clearing;
  } catch (...) {
    // A failed clear keeps the session; the page reports nothing.
  }
  // The busy flag is cleared whether or not the clear succeeded, provided the view still exists.
  if (!self) co_return;
  _clearingCache = false;
  emit changed();
}

}  // namespace miraxo::ui
