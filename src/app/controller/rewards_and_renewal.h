#pragma once
// The reward page's lucky draw and the renewal page's payment links.

#include <QCoro/QCoroTask>
#include <QObject>
#include <optional>
#include <string>

#include "app/api/content_records.h"
#include "app/api/renew_plan.h"

namespace miraxo::controller {

class HomePageState;
class PageContext;

class RewardsAndRenewal : public QObject {
  Q_OBJECT

 public:
  RewardsAndRenewal(HomePageState& page, PageContext& context);

  // StateError "login_required" when signed out.
  QCoro::Task<api::LuckyDrawResult> luckyDraw();
  // The signed-in account's statistics, or the guest's.
  QCoro::Task<api::LuckyStatsResult> fetchLuckyStats();
  std::optional<api::LuckyStatsResult> loadCachedLuckyStats() const;
  // The website's pay page of `plan` for `username` (both encoded as one
  // path segment each).
  std::string renewPayUrl(const api::RenewPlan& plan, const std::string& username) const;
  // Opens the pay page in the browser, or asks the user to sign in first.
  void openRenewPlan(const api::RenewPlan& plan);
  std::string inviteBaseUrl() const;

 private:
  HomePageState& _page;
  PageContext& _context;
};

}  // namespace miraxo::controller
