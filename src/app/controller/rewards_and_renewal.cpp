/*
 * Lucky-draw and renewal actions for the main page. Each reads the session from the page state and
 * reaches the backend, the website address, the URL opener and notices through the page context.
 * The draw requires a session, while the statistics fetch passes the optional session through, so
 * a signed-out user can ask as well. Renewal builds the website's pay link from the configured
 * site address; when no username is known, it shows a sign-in warning and opens the user surface
 * instead.
 */
#include "app/controller/rewards_and_renewal.h"

#include "app/controller/controller_errors.h"
#include "app/controller/home_page_state.h"
#include "common/uri.h"

namespace miraxo::controller {

RewardsAndRenewal::RewardsAndRenewal(HomePageState& page, PageContext& context)
    : _page(page), _context(context) {}

QCoro::Task<api::LuckyDrawResult> RewardsAndRenewal::luckyDraw() {
  if (!_page.session()) throw StateError("login_required");
  QCoro::Task<api::LuckyDrawResult> drawing = _context.api().luckyDraw(*_page.session());
  co_return co_await drawing;
}

QCoro::Task<api::LuckyStatsResult> RewardsAndRenewal::fetchLuckyStats() {
  QCoro::Task<api::LuckyStatsResult> fetching = _context.api().fetchLuckyStats(_page.session());
  co_return co_await fetching;
}

std::optional<api::LuckyStatsResult> RewardsAndRenewal::loadCachedLuckyStats() const {
  return _context.api().loadCachedLuckyStats();
}

std::string RewardsAndRenewal::inviteBaseUrl() const {
  return _context.inviteBaseUrl();
}

std::string RewardsAndRenewal::renewPayUrl(const api::RenewPlan& plan, const std::string& username) const {
  std::string base = _context.officialWebsiteUrl();
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/pay/" + encodeUriComponent(username) + "/" +
         encodeUriComponent(plan.effectivePayPathParam());
}

void RewardsAndRenewal::openRenewPlan(const api::RenewPlan& plan) {
  const auto& session = _page.session();
  // The account's username wins over the session's own username field; with no session the name
  // stays empty.
  const std::string username =
      session ? (session->user.username.empty() ? session->username : session->user.username) : std::string();
  // A session in which both usernames are empty is handled like being signed out.
  if (session && !username.empty()) {
    _context.openUrl(renewPayUrl(plan, username));
    return;
  }
  const auto& l10n = _context.l10n();
  _context.notice(AppNoticeType::warning, std::string(l10n.noticeRenewLoginRequiredMsg()),
                  l10n.noticePleaseLogin());
  _page.openUserSurface();
}

}  // namespace miraxo::controller
