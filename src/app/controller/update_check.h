#pragma once
// The update check: the user's "check for updates" and the prompt after the
// start-up checks. Both open the update dialog when this version is behind.

#include <QCoro/QCoroTask>
#include <QObject>

namespace miraxo::controller {

class HomePageState;
class PageContext;

class UpdateCheck : public QObject {
  Q_OBJECT

 public:
  UpdateCheck(HomePageState& page, PageContext& context);

  // Asks the backend; "up to date" as a floating message, the dialog when
  // newer or required, a failure notice when it cannot be asked. Never fails.
  QCoro::Task<void> checkNow();
  Q_INVOKABLE void checkForUpdates();
  // The version information the start-up checks left behind (used once).
  void applyStartupVersionInfo();

 private:
  std::string _currentVersion() const;

  HomePageState& _page;
  PageContext& _context;
};

}  // namespace miraxo::controller
