#pragma once
// The support section's backend: the visible messages (oldest first), the
// full, cached, polled and older loads, sending text and images, quoting and
// copying, and the scroll requests the list follows. Backend traffic goes
// through the page's SupportChat; timers through the page's Scheduler.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/async/scheduler.h"
#include "app/controller/home_page_state.h"
#include "app/ui/backends/support/chat_format.h"
#include "app/ui/backends/support/image_picker.h"

namespace miraxo::ui {

inline constexpr std::chrono::milliseconds kSettleSchedule[] = {
    std::chrono::milliseconds(0),   std::chrono::milliseconds(80),  std::chrono::milliseconds(220),
    std::chrono::milliseconds(450), std::chrono::milliseconds(900), std::chrono::milliseconds(1600),
    std::chrono::milliseconds(2500)};
inline constexpr int kMaxSupportInput = 1000;

class ChatMessagesModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    OwnRole,
    ImageRole,
    RawRole,
    BodyRole,
    HasQuoteRole,
    QuoteHeaderRole,
    QuoteContentRole,
    TimeHeaderRole,
    ImageSourceRole,
    BrokenImageRole,
  };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<api::SupportChatMessage>& messages() const { return _messages; }
  void replace(std::vector<api::SupportChatMessage> messages);
  // Appends (or prepends) the messages whose ids are not in the list yet, in
  // the order given; returns how many were added.
  int append(const std::vector<api::SupportChatMessage>& messages);
  int prepend(const std::vector<api::SupportChatMessage>& messages);
  bool contains(std::int64_t id) const;
  // The time "now" of the time headers (today, yesterday).
  void setClock(std::function<ChatTime()> now) { _now = std::move(now); }
  // A header's texts follow the language.
  void refreshTexts();

  // What a row shows (view rules, also for tests).
  QString timeHeader(int row) const;
  QString imageSource(int row) const;

 private:
  std::vector<api::SupportChatMessage> _messages;
  std::function<ChatTime()> _now;
};

class SupportChatView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The main page (HomePageState).
  Q_PROPERTY(QObject* page READ pageObject WRITE setPageObject NOTIFY pageChanged)
  // The section is on screen (not hidden behind another section or page).
  Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY stateChanged)
  Q_PROPERTY(QAbstractListModel* messages READ messagesModel CONSTANT)
  Q_PROPERTY(int count READ count NOTIFY stateChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY stateChanged)
  Q_PROPERTY(bool sending READ sending NOTIFY stateChanged)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
  Q_PROPERTY(bool hasQuote READ hasQuote NOTIFY quoteChanged)
  Q_PROPERTY(QString quoteWho READ quoteWho NOTIFY quoteChanged)
  Q_PROPERTY(QString quoteContent READ quoteContent NOTIFY quoteChanged)

 public:
  explicit SupportChatView(QObject* parent = nullptr);
  ~SupportChatView() override;

  // A full load (header refresh, retry).
  Q_INVOKABLE void refresh();
  // Sends the field's text with the quote; false when nothing is sent (only
  // blanks and no quote, or a send running), so the field keeps its text.
  Q_INVOKABLE bool sendText(const QString& text);
  Q_INVOKABLE void pickAndSendImage();
  // The list is near its top: loads older messages when there are some.
  Q_INVOKABLE bool loadOlder();
  Q_INVOKABLE void quoteMessage(int row);
  Q_INVOKABLE void clearQuote();
  Q_INVOKABLE void copyMessage(int row);
  // The input's text cut to the allowed length.
  Q_INVOKABLE QString limitInput(const QString& text) const;

  controller::HomePageState* page() const { return _page; }
  void setPage(controller::HomePageState* page);
  QObject* pageObject() const { return _page; }
  void setPageObject(QObject* page) { setPage(qobject_cast<controller::HomePageState*>(page)); }
  bool shown() const { return _shown; }
  void setShown(bool shown);
  bool signedIn() const { return _page && _page->signedIn(); }
  ChatMessagesModel* messages() { return &_model; }
  QAbstractListModel* messagesModel() { return &_model; }
  int count() const { return _model.rowCount(); }
  bool loading() const { return _loading; }
  bool loadingOlder() const { return _loadingOlder; }
  bool sending() const { return _sending; }
  bool hasMore() const { return _hasMore; }
  QString errorText() const { return _errorText; }
  bool hasQuote() const { return _quote.has_value(); }
  QString quoteWho() const;
  QString quoteContent() const;
  const std::optional<SupportQuote>& quote() const { return _quote; }
  bool polling() const { return _pollTimer.isActive(); }

  // Tests and the tour answer the file dialog themselves.
  void setImagePicker(std::shared_ptr<ImagePicker> picker) { _picker = std::move(picker); }

 signals:
  void pageChanged();
  void shownChanged();
  void stateChanged();
  void quoteChanged();
  // Jump (or glide over 280 ms) to the end of the list.
  void scrollToEndRequested(bool animated);
  // Older messages went in at the top: the list keeps what was on screen.
  void olderInserted(int count);
  void restoreInput(const QString& text);
  void focusInputRequested();
  void snackRequested(const QString& text);
  void copied();

 private:
  bool _active() const;
  void _sync();
  void _start();
  void _stopPolling();
  void _settle();
  void _setLoading(bool on);
  void _changed() { emit stateChanged(); }
  Scheduler* _scheduler() const { return _page ? _page->scheduler() : nullptr; }
  QCoro::Task<void> _fullLoad();
  QCoro::Task<void> _poll();
  QCoro::Task<void> _older();
  QCoro::Task<void> _send(std::string message, std::string trimmed, std::optional<SupportQuote> quote);
  QCoro::Task<void> _sendImage();

  QPointer<controller::HomePageState> _page;
  bool _shown = false;
  bool _wasActive = false;
  ChatMessagesModel _model;
  bool _loading = false;
  bool _loadingOlder = false;
  bool _sending = false;
  bool _hasMore = true;
  QString _errorText;
  std::optional<SupportQuote> _quote;
  TimerHandle _pollTimer;
  std::vector<TimerHandle> _settleTimers;
  std::shared_ptr<ImagePicker> _picker;
  std::vector<QMetaObject::Connection> _pageConnections;
};

}  // namespace miraxo::ui
