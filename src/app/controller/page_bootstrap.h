#pragma once
// The main page's start-up and its region list: the cached session, the
// core's status, the stored preferences, the configuration, the backend
// bootstrap and the update prompt; region syncs and the writes of the user's
// network choices.

#include <QCoro/QCoroTask>

#include "app/controller/page_context.h"

namespace miraxo::controller {

class HomePageState;

class PageBootstrap {
 public:
  PageBootstrap(HomePageState& page, PageContext& context);

  // Starts the three start-up tasks without waiting; they interleave.
  void start();
  // Refreshes the region list (forced); with `notify`, says how it went.
  QCoro::Task<void> syncRegions(bool notify = true);
  // Writes the user's network choices to the preferences.
  QCoro::Task<void> persistNetworkPreferences();

 private:
  QCoro::Task<void> _loadCachedSessionEarly();
  QCoro::Task<void> _loadStatus();
  QCoro::Task<void> _initializeAppState();
  QCoro::Task<void> _restoreNetworkPreferences();
  void _applyStoredPreferences();
  QCoro::Task<void> _loadRuntimePreferences();
  QCoro::Task<void> _bootstrapApi();
  void _takeCachedBlogs();
  // The region to keep in a new list: the remembered code's, else the
  // selected one's, else the first.
  void _selectRegionIn(std::vector<api::ApiRegion> regions, std::optional<TimePoint> syncedAt);

  HomePageState& _page;
  PageContext& _context;
};

}  // namespace miraxo::controller
