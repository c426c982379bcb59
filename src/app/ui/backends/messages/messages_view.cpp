/*
 * Turns the home page state's news posts into rows of the posts model and answers the header's
 * questions. rebuild is the only writer of the model. It runs on a language change, on a page
 * change, on each watched page signal, and when a card's opening timer ends. openPost marks a post
 * read, opens its URL and keeps its id in _opening for 3 s, so repeated taps on that card are
 * ignored.
 */
#include "app/ui/backends/messages/messages_view.h"

#include <QCoro/QCoroTask>

#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/messages/view_services.h"
#include "common/date_format.h"

namespace miraxo::ui {

using namespace std::chrono_literals;

QVariantMap blogCardRow(const api::ApiBlogPost& post, const AppL10n& l10n, bool read, bool opening) {
  // Title and content use the catalogue's language, so they match the surrounding labels.
  const AppLanguage language = l10n.language();
  return {{"postId", QVariant::fromValue<qint64>(post.id)},
          {"title", QString::fromStdString(post.localizedTitle(language))},
          {"content", QString::fromStdString(post.localizedContent(language))},
          {"timeText", post.publishedAt ? QString::fromStdString(formatSlashDateTime(*post.publishedAt))
                                        : qs(l10n.unknownTimeLabel())},
          {"read", read},
          {"opening", opening}};
}

MessagesView::MessagesView(QObject* parent)
    : QObject(parent), _posts({"postId", "title", "content", "timeText", "read", "opening"}) {
  connect(&L10nBridge::instance(), &L10nBridge::languageChanged, this, &MessagesView::rebuild);
}

void MessagesView::setPage(QObject* page) {
  auto* state = qobject_cast<controller::HomePageState*>(page);
  if (state == _page) return;
  if (_page) disconnect(_page, nullptr, this, nullptr);
  // Pending timers and opening flags belong to the old page's posts, so they are dropped with it.
  _timers.cancelAll();
  _opening.clear();
  _page = state;
  if (state) {
    using controller::HomePageState;
    // The page has no signal for the list itself: every change that can
    // show moves one of these (and the list is read again when shown).
    for (auto signal : {&HomePageState::unreadBlogCountChanged, &HomePageState::blogsSyncingChanged,
                        &HomePageState::sectionChanged, &HomePageState::languageChanged}) {
      connect(state, signal, this, &MessagesView::rebuild);
    }
  }
  emit pageChanged();
  rebuild();
}

bool MessagesView::showSpinner() const {
  // The spinner shows only while syncing with nothing to show. With posts listed, a sync shows no
  // spinner.
  return _page && _page->blogsSyncing() && _page->blogs().empty();
}

bool MessagesView::showEmpty() const {
  return !showSpinner() && (!_page || _page->blogs().empty());
}

void MessagesView::rebuild() {
  QVector<QVariantMap> rows;
  if (_page) {
    const AppL10n& l10n = L10nBridge::instance().catalogue();
    for (const auto& post : _page->blogs()) {
      rows.append(
          blogCardRow(post, l10n, _page->readBlogIds().contains(post.id), _opening.contains(post.id)));
    }
  }
  _posts.setRows(std::move(rows));
  emit changed();
}

void MessagesView::refresh() {
  if (!_page) return;
  // A non-forced sync. QCoro::connect takes the task with an empty continuation tied to this
  // object; the result reaches the view through the page's signals.
  QCoro::Task<void> syncing = _page->news()->sync(false);
  QCoro::connect(std::move(syncing), this, [] {});
}

void MessagesView::markAllRead() {
  if (_page) _page->news()->markAllRead();
}

void MessagesView::openPost(int row) {
  if (!_page || row < 0 || row >= static_cast<int>(_page->blogs().size())) return;
  // Copied, not referenced, so it stays valid while markRead and openUrl run.
  const api::ApiBlogPost post = _page->blogs()[static_cast<std::size_t>(row)];
  if (_opening.contains(post.id)) return;
  // Inserted before markRead, so any rebuild it causes already shows the card as opening.
  _opening.insert(post.id);
  controller::NewsFeed* news = _page->news();
  news->markRead(post);
  _page->openUrl(QString::fromStdString(news->blogUrl(post)));
  const std::int64_t id = post.id;
  QPointer<MessagesView> self(this);
  Scheduler* scheduler = viewServices().scheduler;
  // Without a scheduler it returns before rebuilding. The id then stays in _opening until setPage
  // clears it, so further taps on that card are ignored.
  if (!scheduler) return;
  // The QPointer skips the callback if the view is gone by then.
  _timers.after(*scheduler, 3s, [self, id] {
    if (!self) return;
    self->_opening.erase(id);
    self->rebuild();
  });
  rebuild();
}

}  // namespace miraxo::ui
