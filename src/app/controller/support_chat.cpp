/*
 * Support chat actions for the signed-in user, each taking a copy of the session from the page
 * state and calling the backend through the page context. Fetching and sending require a session
 * and fail with the catalogue's sign-in text otherwise, while reading the cache without a session
 * gives nothing. An image message is two backend calls in order: the upload returns a URL, which
 * is then sent as the message.
 */
#include "app/controller/support_chat.h"

#include "app/controller/controller_errors.h"
#include "app/controller/home_page_state.h"

namespace miraxo::controller {

SupportChat::SupportChat(HomePageState& page, PageContext& context) : _page(page), _context(context) {}

api::AuthSession SupportChat::_requireSession() const {
  if (!_page.session()) throw StateError(std::string(_context.l10n().supportLoginFirst()));
  // The session is returned by value, so the copy stays unchanged across the awaits that follow,
  // even if the page's session changes.
  return *_page.session();
}

std::optional<api::SupportMessagesSnapshot> SupportChat::loadCachedMessages() const {
  if (!_page.session()) return std::nullopt;
  return _context.api().loadCachedSupportMessages(*_page.session());
}

QCoro::Task<api::SupportMessagesPage> SupportChat::fetchMessages(std::optional<std::int64_t> afterId,
                                                                 std::optional<std::int64_t> beforeId) {
  const api::AuthSession session = _requireSession();
  QCoro::Task<api::SupportMessagesPage> fetching =
      _context.api().fetchSupportMessages(afterId, beforeId, session);
  co_return co_await fetching;
}

QCoro::Task<api::SupportChatMessage> SupportChat::sendText(std::string text) {
  const api::AuthSession session = _requireSession();
  QCoro::Task<api::SupportChatMessage> sending = _context.api().sendSupportMessage(std::move(text), session);
  co_return co_await sending;
}

QCoro::Task<api::SupportChatMessage> SupportChat::sendImage(std::string bytes, std::string fileName) {
  const api::AuthSession session = _requireSession();
  // Held here: the message goes out even when the page closed meanwhile.
  const std::shared_ptr<api::BackendApi> backend = _context.deps().backend;
  // When the upload fails, its exception propagates and the send is never attempted.
  QCoro::Task<std::string> uploading = backend->uploadImage(std::move(bytes), std::move(fileName), session);
  const std::string url = co_await uploading;
  QCoro::Task<api::SupportChatMessage> sending = backend->sendSupportImage(url, session);
  co_return co_await sending;
}

}  // namespace miraxo::controller
