#pragma once
// The messages screen: the news posts as cards (title and content in the
// effective language, the date or "unknown time", read or unread), the
// header's state, and a tap that marks a post read and opens its page,
// at most once per 3 seconds per card.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <set>

#include "app/controller/home_page_state.h"
#include "app/ui/backends/messages/row_model.h"
#include "app/ui/backends/messages/view_timers.h"

namespace miraxo::ui {

// One card's row: postId, title, content, timeText, read, opening.
QVariantMap blogCardRow(const api::ApiBlogPost& post, const AppL10n& l10n, bool read, bool opening);

class MessagesView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(RowModel* posts READ posts CONSTANT)
  Q_PROPERTY(int unreadCount READ unreadCount NOTIFY changed)
  Q_PROPERTY(bool canMarkAllRead READ canMarkAllRead NOTIFY changed)
  // The spinner shows only while a sync runs over an empty list.
  Q_PROPERTY(bool showSpinner READ showSpinner NOTIFY changed)
  Q_PROPERTY(bool showEmpty READ showEmpty NOTIFY changed)

 public:
  explicit MessagesView(QObject* parent = nullptr);

  QObject* page() const { return _page; }
  void setPage(QObject* page);
  RowModel* posts() { return &_posts; }
  int unreadCount() const { return _page ? _page->unreadBlogCount() : 0; }
  bool canMarkAllRead() const { return unreadCount() >= 1; }
  bool showSpinner() const;
  bool showEmpty() const;

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void markAllRead();
  // Marks the post read, then opens its page; ignored while that card is
  // still opening (3 s from the tap, whatever the browser did).
  Q_INVOKABLE void openPost(int row);

 signals:
  void pageChanged();
  void changed();

 private:
  void rebuild();

  QPointer<controller::HomePageState> _page;
  RowModel _posts;
  std::set<std::int64_t> _opening;
  ViewTimers _timers;
};

}  // namespace miraxo::ui
