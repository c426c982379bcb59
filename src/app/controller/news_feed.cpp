/*
 * Keeps the page's news list and read marks. sync fetches posts from the backend and falls back to
 * the cached snapshot on failure. markRead and markAllRead change the page's read-id set and write
 * it to the preferences as decimal strings, which loadReadIds parses back at start-up. The page
 * state holds the live set; the preferences hold what was last written.
 */
#include "app/controller/news_feed.h"

#include "app/controller/home_page_state.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"

namespace miraxo::controller {

NewsFeed::NewsFeed(HomePageState& page, PageContext& context) : _page(page), _context(context) {}

QCoro::Task<void> NewsFeed::sync(bool silent) {
  const PageWatch page = _context.watch();
  if (!page.mounted()) co_return;
  // The busy flag is lowered at the end of every path that reaches it, including the cache
  // fallback; only an unmount returns earlier.
  if (!silent) _page.setBlogsSyncing(true);
  bool synced = false;
  try {
    QCoro::Task<api::BlogSnapshot> syncing = _context.api().syncBlogs();
    api::BlogSnapshot snapshot = co_await syncing;
    if (!page.mounted()) co_return;
    _page.setBlogs(std::move(snapshot.posts), snapshot.syncedAt);
    synced = true;
  } catch (...) {
    synced = false;
  }
  if (!page.mounted()) co_return;
  if (!synced) {
    // A failed sync with no cache leaves the current list as it was.
    if (auto cached = _context.api().loadCachedBlogs()) _page.setBlogs(cached->posts, cached->syncedAt);
  }
  _page.setBlogsSyncing(false);
}

void NewsFeed::markRead(const api::ApiBlogPost& post) {
  // Already-read posts skip the copy and the preferences write.
  if (_page.readBlogIds().contains(post.id)) return;
  auto ids = _page.readBlogIds();
  ids.insert(post.id);
  _page.setReadBlogIds(std::move(ids));
  _persistReadIds();
}

void NewsFeed::markAllRead() {
  if (_page.blogs().empty()) return;
  // Replaces the set instead of adding to it, so ids of posts no longer listed lose their marks.
  std::set<std::int64_t> ids;
  for (const auto& post : _page.blogs()) ids.insert(post.id);
  _page.setReadBlogIds(std::move(ids));
  _persistReadIds();
}

void NewsFeed::_persistReadIds() {
  std::vector<std::string> ids;
  for (auto id : _page.readBlogIds()) ids.push_back(std::to_string(id));
  _context.deps().preferences->setTextList(prefs::keys::kUiReadBlogIds, ids);
}

std::string NewsFeed::blogUrl(const api::ApiBlogPost& post) const {
  return _context.officialWebsiteUrl() + "/blog/" + std::to_string(post.id);
}

void NewsFeed::loadReadIds() {
  const auto stored = _context.deps()
                          .preferences->getTextList(prefs::keys::kUiReadBlogIds)
                          .value_or(std::vector<std::string>{});
  std::set<std::int64_t> ids;
  for (const auto& entry : stored) {
    try {
      std::size_t used = 0;
      const long long id = std::stoll(entry, &used, 10);
      // The whole entry must be consumed: "42" is kept, while "42x" parses as 42 with 2 of 3
      // characters used and is dropped, like anything stoll throws on.
      if (used == entry.size()) ids.insert(id);
    } catch (...) {
      // Not a number: dropped.
    }
  }
  // Checked after the preferences read, so a disposed page is not updated.
  if (!_context.mounted()) return;
  _page.setReadBlogIds(std::move(ids));
}

}  // namespace miraxo::controller
