/*
 * Drives the settings switch for launch at sign-in. loadState reads the launcher's entry under the
 * configured app name and mirrors it on the page; toggle writes the user's choice and changes the
 * page only once the write succeeded. Both take the launcher from the context's dependencies on
 * each call and check a page watch after every wait, so a page that went away meanwhile is not
 * touched.
 */
#include "app/controller/launch_at_startup_switch.h"

#include "app/controller/home_page_state.h"
#include "app/platform/launch_at_startup.h"

namespace miraxo::controller {

LaunchAtStartupSwitch::LaunchAtStartupSwitch(HomePageState& page, PageContext& context)
    : _page(page), _context(context) {}

// Until the runtime configuration has loaded, the fixed name is used, so an entry read or written
// that early is keyed by "MiraxoVPN" and not by the configured name.
std::string LaunchAtStartupSwitch::_appName() const {
  const auto& config = _page.runtimeConfig();
  return config ? config->appName : std::string("MiraxoVPN");
}

QCoro::Task<void> LaunchAtStartupSwitch::loadState() {
  const PageWatch page = _context.watch();
  auto launcher = _context.deps().launchAtStartup;
  const std::string appName = _appName();
  try {
    // Detached, so the read below does not wait for the stale-entry cleanup, and a cleanup failure
    // cannot reach the catch here.
    _context.detach(launcher->cleanupStaleEntries());
    QCoro::Task<bool> reading = launcher->isEnabled(appName);
    const bool enabled = co_await reading;
    // Only existence is needed to re-point the entry; the page state update further down needs the
    // page mounted.
    if (!page.exists()) co_return;
    // Re-point an existing entry at the executable that runs now.
    if (enabled) _context.detach(launcher->setEnabled(true, appName));
    if (!page.mounted()) co_return;
    _page.setLaunchAtStartupEnabled(enabled);
  } catch (...) {
    // The switch simply shows off.
  }
}

QCoro::Task<void> LaunchAtStartupSwitch::toggle(bool enable) {
  // The busy flag drops repeated taps while a write is in flight; it is cleared at the end unless
  // the page unmounted first.
  if (_page.launchAtStartupBusy()) co_return;
  const PageWatch page = _context.watch();
  _page.setLaunchAtStartupBusy(true);
  auto launcher = _context.deps().launchAtStartup;
  std::exception_ptr failure;
  try {
    QCoro::Task<void> writing = launcher->setEnabled(enable, _appName());
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!page.mounted()) co_return;
  const auto& l10n = _context.l10n();
  // On failure the switch keeps its previous value; the notice carries the launcher's normalised
  // message, or the localised setup-failed text when that comes out empty.
  if (failure) {
    _context.notice(AppNoticeType::failure,
                    platform::normalizeErrorText(failure, std::string(l10n.noticeSetupFailed())),
                    l10n.noticeLaunchAtStartupFailed());
  } else {
    _page.setLaunchAtStartupEnabled(enable);
  }
  _page.setLaunchAtStartupBusy(false);
}

}  // namespace miraxo::controller
