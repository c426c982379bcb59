#pragma once
// The news list: syncing it (with the cache as fallback), the read marks
// (kept in the preferences) and the posts' web addresses. The list and the
// marks are page state (the unread count is a page property).

#include <QCoro/QCoroTask>
#include <QObject>
#include <cstdint>
#include <string>

#include "app/api/content_records.h"

namespace miraxo::controller {

class HomePageState;
class PageContext;

class NewsFeed : public QObject {
  Q_OBJECT

 public:
  NewsFeed(HomePageState& page, PageContext& context);

  // Replaces the list, or falls back to the cached one; `silent` keeps the
  // busy flag down. Never fails and raises no notice.
  QCoro::Task<void> sync(bool silent = false);
  void markRead(const api::ApiBlogPost& post);
  // Exactly the listed posts become the read ones (an empty list keeps the
  // marks).
  void markAllRead();
  std::string blogUrl(const api::ApiBlogPost& post) const;
  // Start-up: the stored read marks (entries that are not numbers dropped).
  void loadReadIds();

 private:
  void _persistReadIds();

  HomePageState& _page;
  PageContext& _context;
};

}  // namespace miraxo::controller
