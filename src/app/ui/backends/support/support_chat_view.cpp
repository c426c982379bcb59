/*
 * Backs the support chat screen. ChatMessagesModel keeps the messages oldest first, skips known
 * ids when appending or prepending, and derives each row's display values on request.
 * SupportChatView follows the page: setPage connects signedInChanged and sectionChanged to _sync,
 * which on becoming active shows cached messages and starts a full load and a periodic poll, and
 * on becoming inactive stops the poll. Loads and sends run as detached coroutines that hold
 * QPointers and return after an await when the view is gone; the _loading, _loadingOlder and
 * _sending flags gate the entry points.
 */
#include "app/ui/backends/support/support_chat_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>

#include "app/controller/failure_texts.h"
#include "app/l10n/fixed_texts.h"
#include "app/ui/backends/detached_task.h"
#include "app/ui/backends/l10n_bridge.h"
#include "common/text.h"

namespace miraxo::ui {
namespace {

// A failure's text form, without the kind prefix some texts carry.
QString failureMessage(const std::exception_ptr& failure) {
  QString text = qs(controller::failureText(failure));
  const QString prefix = QStringLiteral("StateError: ");
  if (text.startsWith(prefix)) text.remove(0, prefix.size());
  return text;
}

// The incoming messages whose ids are neither in `have` nor earlier in
// `incoming`, in their order.
std::vector<api::SupportChatMessage> unseen(const std::vector<api::SupportChatMessage>& have,
                                            const std::vector<api::SupportChatMessage>& incoming) {
  std::vector<api::SupportChatMessage> fresh;
  // Checking fresh as well drops repeats within incoming itself, keeping the first.
  auto known = [](const auto& list, std::int64_t id) {
    return std::any_of(list.begin(), list.end(), [id](const auto& m) { return m.id == id; });
  };
  for (const auto& m : incoming) {
    if (!known(have, m.id) && !known(fresh, m.id)) fresh.push_back(m);
  }
  return fresh;
}

}  // namespace

// ---- messages ----

int ChatMessagesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_messages.size());
}

QHash<int, QByteArray> ChatMessagesModel::roleNames() const {
  return {{IdRole, "messageId"},
          {OwnRole, "own"},
          {ImageRole, "image"},
          {RawRole, "raw"},
          {BodyRole, "body"},
          {HasQuoteRole, "hasQuote"},
          {QuoteHeaderRole, "quoteHeader"},
          {QuoteContentRole, "quoteContent"},
          {TimeHeaderRole, "timeHeader"},
          {ImageSourceRole, "imageSource"},
          {BrokenImageRole, "brokenImage"}};
}

QVariant ChatMessagesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int row = index.row();
  const api::SupportChatMessage& m = _messages[static_cast<std::size_t>(row)];
  // Rows with msgType 2 take the image path; their text roles answer false or an empty string
  // without parsing the content.
  const bool image = m.msgType == 2;
  switch (role) {
    case IdRole:
      return QVariant::fromValue<qint64>(m.id);
    case OwnRole:
      return m.senderType == 1;
    case ImageRole:
      return image;
    case RawRole:
      return qs(m.content);
    case TimeHeaderRole:
      return timeHeader(row);
    case ImageSourceRole:
      return image ? imageSource(row) : QString();
    case BrokenImageRole:
      return image && imageSource(row).isEmpty();
    default:
      break;
  }
  if (image) return role == HasQuoteRole ? QVariant(false) : QVariant(QString());
  // The markup is parsed again on every call for a text role; nothing is cached per row.
  const QuotedText split = splitQuotedText(m.content);
  switch (role) {
    case BodyRole:
      return qs(split.body);
    case HasQuoteRole:
      return split.hasQuote;
    case QuoteHeaderRole:
      // The label comes from the current catalogue, so refreshTexts is enough to show a language
      // change.
      return qs(quoteHeader(currentCatalogue().supportQuoteLabel(), split.quote));
    case QuoteContentRole:
      return qs(split.quote.content);
    default:
      return {};
  }
}

// Only the row just above is compared, so row 0 always has a header. The clock from setClock
// decides today and yesterday; without one the system clock is used.
QString ChatMessagesModel::timeHeader(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  const auto& m = _messages[static_cast<std::size_t>(row)];
  const std::optional<ChatTime> previous =
      row == 0 ? std::nullopt : std::optional<ChatTime>(_messages[static_cast<std::size_t>(row - 1)].sentAt);
  if (!needsTimeHeader(previous, m.sentAt)) return {};
  const ChatTime now = _now ? _now() : std::chrono::system_clock::now();
  return qs(formatChatTimestamp(m.sentAt, now, fixed_text::chatYesterday(L10nBridge::instance().language())));
}

QString ChatMessagesModel::imageSource(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  const std::string& content = _messages[static_cast<std::size_t>(row)].content;
  if (isImageUrl(content)) return qs(content);
  // Inline bytes: only what decodes as Base64 and as an image is shown.
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(trim(content)),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty() || QImage::fromData(decoded.decoded).isNull()) return {};
  return QStringLiteral("data:image;base64,") + QString::fromLatin1(decoded.decoded.toBase64());
}

void ChatMessagesModel::replace(std::vector<api::SupportChatMessage> messages) {
  beginResetModel();
  _messages = std::move(messages);
  endResetModel();
}

bool ChatMessagesModel::contains(std::int64_t id) const {
  return std::any_of(_messages.begin(), _messages.end(), [id](const auto& m) { return m.id == id; });
}

// With 10 rows and 3 fresh messages, rows 10 to 12 are announced; nothing is announced when every
// id is known.
int ChatMessagesModel::append(const std::vector<api::SupportChatMessage>& messages) {
  const std::vector<api::SupportChatMessage> fresh = unseen(_messages, messages);
  if (fresh.empty()) return 0;
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
  _messages.insert(_messages.end(), fresh.begin(), fresh.end());
  endInsertRows();
  return static_cast<int>(fresh.size());
}

int ChatMessagesModel::prepend(const std::vector<api::SupportChatMessage>& messages) {
  const std::vector<api::SupportChatMessage> fresh = unseen(_messages, messages);
  if (fresh.empty()) return 0;
  const int n = static_cast<int>(fresh.size());
  beginInsertRows({}, 0, n - 1);
  _messages.insert(_messages.begin(), fresh.begin(), fresh.end());
  endInsertRows();
  // The old first row may lose its time header now that a message precedes it.
  emit dataChanged(index(n), index(n), {TimeHeaderRole});
  return n;
}

void ChatMessagesModel::refreshTexts() {
  // No role list is given, so views reread every role of every row.
  if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
}

// ---- the screen ----

SupportChatView::SupportChatView(QObject* parent) : QObject(parent), _picker(makeDesktopImagePicker()) {
  connect(&L10nBridge::instance(), &L10nBridge::languageChanged, this, [this] { _model.refreshTexts(); });
}

SupportChatView::~SupportChatView() {
  _stopPolling();
  for (auto& timer : _settleTimers) timer.cancel();
}

// The old page's connections go before new ones are made, so a replaced page no longer reaches
// _sync. The model's clock becomes the page scheduler's now, so a test scheduler controls today
// and yesterday; the final _sync applies the new page's state at once.
void SupportChatView::setPage(controller::HomePageState* page) {
  if (_page == page) return;
  for (const auto& c : _pageConnections) disconnect(c);
  _pageConnections.clear();
  _page = page;
  if (_page) {
    _model.setClock([scheduler = _page->scheduler()] { return scheduler->now(); });
    _pageConnections = {
        connect(page, &controller::HomePageState::signedInChanged, this, &SupportChatView::_sync),
        connect(page, &controller::HomePageState::sectionChanged, this, &SupportChatView::_sync),
    };
  }
  emit pageChanged();
  _sync();
}

void SupportChatView::setShown(bool shown) {
  if (_shown == shown) return;
  _shown = shown;
  emit shownChanged();
}

bool SupportChatView::_active() const {
  return _page && _page->signedIn() && _page->section() == AppSection::support;
}

void SupportChatView::_sync() {
  // Signing out empties the list and clears the error in any section; a null page leaves the list
  // as it is.
  if (_page && !_page->signedIn()) {
    _stopPolling();
    _model.replace({});
    _errorText.clear();
  }
  const bool active = _active();
  // Only transitions act, so repeated signals do not restart loads or the poll.
  if (active && !_wasActive) _start();
  if (!active && _wasActive) _stopPolling();
  _wasActive = active;
  _changed();
}

void SupportChatView::_start() {
  try {
    // Cached messages show at once and are replaced wholesale when the full load returns.
    const auto cached = _page->supportChat()->loadCachedMessages();
    if (cached && !cached->messages.empty()) {
      _model.replace(cached->messages);
      _hasMore = cached->hasMore;
      _settle();
    }
  } catch (...) {
    // A cache that cannot be read only means waiting for the full load.
  }
  runDetached(_fullLoad());
  // Any earlier poll timer is cancelled so only one runs; the interval falls back to 15 seconds
  // when the config has none or a non-positive one.
  _stopPolling();
  const auto& config = _page->runtimeConfig();
  const int seconds =
      config && config->supportChatPollIntervalSeconds > 0 ? config->supportChatPollIntervalSeconds : 15;
  QPointer<SupportChatView> self(this);
  _pollTimer = _scheduler()->periodic(std::chrono::seconds(seconds), [self] {
    if (self) runDetached(self->_poll());
  });
}

void SupportChatView::_stopPolling() {
  _pollTimer.cancel();
}

// Schedules a non-animated scroll request at each delay of kSettleSchedule, from 0 to 2500 ms,
// cancelling any series still pending; a request is dropped when the section is hidden at that
// moment.
void SupportChatView::_settle() {
  Scheduler* scheduler = _scheduler();
  if (!scheduler) return;
  for (auto& timer : _settleTimers) timer.cancel();
  _settleTimers.clear();
  QPointer<SupportChatView> self(this);
  for (const auto delay : kSettleSchedule) {
    _settleTimers.push_back(scheduler->singleShot(delay, [self] {
      if (self && self->_shown) emit self->scrollToEndRequested(false);
    }));
  }
}

void SupportChatView::refresh() {
  if (!_page || !_page->signedIn() || _loading) return;
  runDetached(_fullLoad());
}

QCoro::Task<void> SupportChatView::_fullLoad() {
  QPointer<SupportChatView> self(this);
  QPointer<controller::HomePageState> page = _page;
  // The flag and the cleared error are published before the request; the result replaces the list
  // rather than merging.
  _loading = true;
  _errorText.clear();
  _changed();
  try {
    QCoro::Task<api::SupportMessagesPage> fetching = page->supportChat()->fetchMessages();
    api::SupportMessagesPage result = co_await fetching;
    if (!self) co_return;
    _loading = false;
    _hasMore = result.hasMore;
    _model.replace(std::move(result.messages));
    _settle();
  } catch (...) {
    if (!self) co_return;
    _loading = false;
    // A failed full load keeps the current messages and shows the failure text.
    _errorText = failureMessage(std::current_exception());
  }
  _changed();
}

QCoro::Task<void> SupportChatView::_poll() {
  // Skipped while hidden, sending or inactive. The last row's id is passed as the after point; an
  // empty list passes none.
  if (!_shown || _sending || !_active()) co_return;
  QPointer<SupportChatView> self(this);
  QPointer<controller::HomePageState> page = _page;
  const auto& list = _model.messages();
  const std::optional<std::int64_t> afterId = list.empty() ? std::nullopt : std::optional(list.back().id);
  try {
    QCoro::Task<api::SupportMessagesPage> fetching = page->supportChat()->fetchMessages(afterId);
    const api::SupportMessagesPage result = co_await fetching;
    // Signed out meanwhile: the list stays empty.
    if (!self || !_active()) co_return;
    // append drops ids already shown, so nothing new means no scroll and no state signal.
    if (_model.append(result.messages) > 0) {
      _settle();
      _changed();
    }
  } catch (...) {
    // Polls fail silently; the next tick tries again.
  }
}

bool SupportChatView::loadOlder() {
  // Returns true only when a load started; a non-empty list guarantees a first row for beforeId.
  if (_loadingOlder || _model.rowCount() == 0 || !_hasMore || !_active()) return false;
  runDetached(_older());
  return true;
}

QCoro::Task<void> SupportChatView::_older() {
  QPointer<SupportChatView> self(this);
  QPointer<controller::HomePageState> page = _page;
  _loadingOlder = true;
  _changed();
  const std::int64_t beforeId = _model.messages().front().id;
  try {
    QCoro::Task<api::SupportMessagesPage> fetching =
        page->supportChat()->fetchMessages(std::nullopt, beforeId);
    const api::SupportMessagesPage result = co_await fetching;
    if (!self) co_return;
    _loadingOlder = false;
    _hasMore = result.hasMore;
    // olderInserted carries the count actually inserted after deduplication, not the page size.
    const int inserted = _model.prepend(result.messages);
    _changed();
    if (inserted > 0) emit olderInserted(inserted);
  } catch (...) {
    if (!self) co_return;
    // _hasMore stays as it was, so the next loadOlder tries again.
    _loadingOlder = false;
    _changed();
  }
}

bool SupportChatView::sendText(const QString& text) {
  if (_sending || !_page || !_page->signedIn()) return false;
  const std::string trimmed = trim(text.toStdString());
  // A quote alone is enough to send. The quote is copied and cleared before the request so the
  // composer empties at once; _send restores it on failure.
  if (trimmed.empty() && !_quote) return false;
  const std::optional<SupportQuote> quote = _quote;
  std::string message = composeSupportMessage(trimmed, quote);
  _sending = true;
  _quote.reset();
  emit quoteChanged();
  _changed();
  runDetached(_send(std::move(message), trimmed, quote));
  return true;
}

QCoro::Task<void> SupportChatView::_send(std::string message, std::string trimmed,
                                         std::optional<SupportQuote> quote) {
  QPointer<SupportChatView> self(this);
  QPointer<controller::HomePageState> page = _page;
  std::exception_ptr failure;
  try {
    QCoro::Task<api::SupportChatMessage> sending = page->supportChat()->sendText(std::move(message));
    const api::SupportChatMessage sent = co_await sending;
    if (!self) co_return;
    _sending = false;
    // Going through append keeps the message from appearing twice when a poll already brought it.
    _model.append({sent});
    _changed();
    emit scrollToEndRequested(true);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  emit restoreInput(qs(trimmed));
  _sending = false;
  _quote = quote;
  emit quoteChanged();
  _changed();
  emit snackRequested(failureMessage(failure));
}

void SupportChatView::pickAndSendImage() {
  if (_sending || !_page || !_page->signedIn() || !_picker) return;
  runDetached(_sendImage());
}

QCoro::Task<void> SupportChatView::_sendImage() {
  QPointer<SupportChatView> self(this);
  QPointer<controller::HomePageState> page = _page;
  // A local copy of the pointer keeps the picker alive during its dialog, even if setImagePicker
  // replaces it.
  const std::shared_ptr<ImagePicker> picker = _picker;
  std::optional<PickedImage> picked;
  try {
    QCoro::Task<std::optional<PickedImage>> picking = picker->pickImage();
    picked = co_await picking;
  } catch (...) {
    const QString text = failureMessage(std::current_exception());
    if (self) emit snackRequested(qs(currentCatalogue().supportPickImageFailed()) + text);
    co_return;
  }
  // _sending is not set while the dialog is open, so a send started meanwhile, a cancelled dialog
  // or a vanished page ends the task here.
  if (!self || !picked || !page || _sending) co_return;
  _sending = true;
  _changed();
  std::exception_ptr failure;
  try {
    QCoro::Task<api::SupportChatMessage> sending =
        page->supportChat()->sendImage(std::move(picked->bytes), std::move(picked->fileName));
    const api::SupportChatMessage sent = co_await sending;
    if (!self) co_return;
    _sending = false;
    _model.append({sent});
    _changed();
    _settle();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  _sending = false;
  _changed();
  emit snackRequested(failureMessage(failure));
}

void SupportChatView::quoteMessage(int row) {
  if (row < 0 || row >= _model.rowCount()) return;
  const api::SupportChatMessage& m = _model.messages()[static_cast<std::size_t>(row)];
  const AppL10n& l = currentCatalogue();
  // The quote's user is the own or agent label by senderType, its time is formatted against the
  // page scheduler's now, and image rows are quoted by the catalogue's alt text.
  const ChatTime now = _page ? _page->scheduler()->now() : std::chrono::system_clock::now();
  SupportQuote quote;
  quote.user = std::string(m.senderType == 1 ? l.supportSelfLabel() : l.supportAgentLabel());
  quote.time = formatChatTimestamp(m.sentAt, now, l.yesterdayLabel());
  quote.content = m.msgType == 2 ? std::string(l.supportImageAlt()) : quotableContent(m.content);
  _quote = std::move(quote);
  emit quoteChanged();
  emit focusInputRequested();
}

void SupportChatView::clearQuote() {
  if (!_quote) return;
  _quote.reset();
  emit quoteChanged();
}

void SupportChatView::copyMessage(int row) {
  if (row < 0 || row >= _model.rowCount()) return;
  if (auto* clipboard = QGuiApplication::clipboard())
    clipboard->setText(qs(_model.messages()[static_cast<std::size_t>(row)].content));
  emit copied();
}

QString SupportChatView::limitInput(const QString& text) const {
  // Characters are code points: never cut a surrogate pair in half.
  const auto codePoints = text.toUcs4();
  // A text of 1001 code points keeps its first 1000; shorter text is returned unchanged.
  if (codePoints.size() <= kMaxSupportInput) return text;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), kMaxSupportInput);
}

QString SupportChatView::quoteWho() const {
  if (!_quote) return {};
  QString who = qs(_quote->user);
  // Joined as in quoteHeader, without the label: " · " appears only when both user and time are
  // present.
  if (!_quote->time.empty()) who += (who.isEmpty() ? "" : " · ") + qs(_quote->time);
  return who;
}

QString SupportChatView::quoteContent() const {
  return _quote ? qs(_quote->content) : QString();
}

}  // namespace miraxo::ui
