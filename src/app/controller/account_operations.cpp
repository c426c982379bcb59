/*
 * Passes sign-in and registration to the page's session flow and calls the API with the page's
 * stored session for a password change or a device removal. Both API calls take a PageWatch before
 * their first co_await and leave the page alone when it is no longer mounted once the call
 * returns.
 */
#include "app/controller/account_operations.h"

#include "app/controller/controller_errors.h"
#include "app/controller/home_page_state.h"
#include "app/controller/session_flow.h"

namespace miraxo::controller {

AccountOperations::AccountOperations(HomePageState& page, PageContext& context)
    : _page(page), _context(context) {}

QCoro::Task<bool> AccountOperations::login(std::string username, std::string password) {
  return _page.sessionFlow().login(std::move(username), std::move(password));
}

QCoro::Task<bool> AccountOperations::registerAccount(std::string username, std::string password) {
  return _page.sessionFlow().registerAccount(std::move(username), std::move(password));
}

QCoro::Task<void> AccountOperations::changePassword(std::string currentPassword, std::string newPassword) {
  const PageWatch page = _context.watch();
  // Raised before any request is made, so no API call runs while signed out.
  if (!_page.session()) throw StateError("login_required");
  QCoro::Task<api::AuthSession> changing =
      _context.api().changePassword(std::move(currentPassword), std::move(newPassword), *_page.session());
  const api::AuthSession session = co_await changing;
  if (!page.mounted()) co_return;
  // The new session replaces the old one and the heartbeat count, time and server time are reset
  // from it before the heartbeat restarts.
  _page.setSession(session);
  _page.setHeartbeatFailureCount(0);
  _page.setLastHeartbeatAt(session.lastHeartbeatAt);
  _page.setServerTime(session.serverTime);
  _page.sessionFlow().startHeartbeat(false);
  const auto& l10n = _context.l10n();
  _context.notice(AppNoticeType::success, std::string(l10n.noticeChangePasswordSuccessMsg()),
                  l10n.noticeChangePasswordSuccess());
}

QCoro::Task<void> AccountOperations::removeDevice(api::DeviceProfile device) {
  const PageWatch page = _context.watch();
  if (!_page.session()) co_return;
  // A device without a hardware id is sent with its id in both places.
  const std::string hardwareId = device.hardwareUniqueId.value_or(device.id);
  QCoro::Task<void> removing = _context.api().removeDevice(device.id, hardwareId, *_page.session());
  co_await removing;
  if (!page.mounted()) co_return;
  // Runs only when the page is still mounted after the removal; the heartbeat is tagged
  // "device_remove".
  QCoro::Task<void> beat = _page.sessionFlow().performHeartbeat(false, "device_remove");
  co_await beat;
}

}  // namespace miraxo::controller
