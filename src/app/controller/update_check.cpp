/*
 * Compares this app's version with the one the backend reports and tells the user, either on
 * request or once from version information left by the start-up checks. The current version comes
 * from the runtime configuration, or "0.1.0" when none is loaded. Both paths open the update
 * prompt through the page UI, marking it required when the version is below the minimum or the
 * backend forces the update.
 */
#include "app/controller/update_check.h"

#include "app/controller/home_page_state.h"
#include "common/version.h"

namespace miraxo::controller {

UpdateCheck::UpdateCheck(HomePageState& page, PageContext& context) : _page(page), _context(context) {}

std::string UpdateCheck::_currentVersion() const {
  const auto& config = _page.runtimeConfig();
  return config ? config->appVersion : std::string("0.1.0");
}

void UpdateCheck::checkForUpdates() {
  // Starts the check without awaiting it, handing the task to the context.
  _context.detach(checkNow());
}

QCoro::Task<void> UpdateCheck::checkNow() {
  const PageWatch page = _context.watch();
  std::optional<api::AppVersionInfo> info;
  try {
    QCoro::Task<api::AppVersionInfo> asking = _context.api().fetchAppVersion();
    info = co_await asking;
  } catch (...) {
    // Any failure of the request becomes an empty result, shown below as the failure notice
    // instead of propagating.
    info.reset();
  }
  if (!page.mounted()) co_return;
  const auto& l10n = _context.l10n();
  if (!info) {
    _context.notice(AppNoticeType::failure, std::string(l10n.noticeCheckUpdateFailedMsg()),
                    l10n.noticeCheckUpdateFailed());
    co_return;
  }
  const std::string current = _currentVersion();
  // Required only when a minimum is given and the current version is strictly below it; e.g.
  // current 1.2.0 with minimum 1.3.0 is required.
  const bool required = !info->minVersion.empty() && compareVersionStrings(current, info->minVersion) < 0;
  HomePageUi* ui = _context.ui();
  // An empty or not-newer latest version counts as up to date unless the update is required; e.g.
  // current 1.4.0, latest 1.4.0 and minimum 1.5.0 still opens the prompt, as required.
  if (info->version.empty() || (compareVersionStrings(current, info->version) >= 0 && !required)) {
    if (ui) ui->showFloatingMessage(std::string(l10n.noticeUpToDate()));
    co_return;
  }
  if (ui) ui->openUpdatePrompt(*info, current, required || info->forceUpdate);
}

void UpdateCheck::applyStartupVersionInfo() {
  auto info = _context.deps().takeStartupVersionInfo();
  // The startup info is taken before the mounted check, so it is consumed even when nothing is
  // shown.
  if (!info || !_context.mounted()) return;
  const std::string current = _currentVersion();
  const bool belowLatest = compareVersionStrings(current, info->version) < 0;
  const bool belowMinimum = !info->minVersion.empty() && compareVersionStrings(current, info->minVersion) < 0;
  if (!belowLatest && !belowMinimum) return;
  if (HomePageUi* ui = _context.ui()) ui->openUpdatePrompt(*info, current, belowMinimum || info->forceUpdate);
}

}  // namespace miraxo::controller
