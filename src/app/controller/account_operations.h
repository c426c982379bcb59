#pragma once
// The sign-in and account pages' operations. Each verb works on the page's
// current session; a failure reaches the caller with its message (the
// sign-in verbs show their own notices instead).

#include <QCoro/QCoroTask>
#include <QObject>
#include <string>

#include "app/api/auth_records.h"

namespace miraxo::controller {

class HomePageState;
class PageContext;

class AccountOperations : public QObject {
  Q_OBJECT

 public:
  AccountOperations(HomePageState& page, PageContext& context);

  // True when signed in (or registered and signed in).
  QCoro::Task<bool> login(std::string username, std::string password);
  QCoro::Task<bool> registerAccount(std::string username, std::string password);
  // Keeps the new session and restarts the heartbeat; StateError
  // "login_required" when signed out.
  QCoro::Task<void> changePassword(std::string currentPassword, std::string newPassword);
  // Removes one of the account's devices, then runs one heartbeat.
  QCoro::Task<void> removeDevice(api::DeviceProfile device);

 private:
  HomePageState& _page;
  PageContext& _context;
};

}  // namespace miraxo::controller
