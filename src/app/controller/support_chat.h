#pragma once
// The support chat's operations for the signed-in user. Without a session
// each fails with the catalogue's "please sign in" text.

#include <QCoro/QCoroTask>
#include <QObject>
#include <cstdint>
#include <optional>
#include <string>

#include "app/api/auth_records.h"
#include "app/api/content_records.h"

namespace miraxo::controller {

class HomePageState;
class PageContext;

class SupportChat : public QObject {
  Q_OBJECT

 public:
  SupportChat(HomePageState& page, PageContext& context);

  // The messages cached for the signed-in account (none when signed out).
  std::optional<api::SupportMessagesSnapshot> loadCachedMessages() const;
  // Newer than `afterId`, or older than `beforeId`, or the latest page.
  QCoro::Task<api::SupportMessagesPage> fetchMessages(std::optional<std::int64_t> afterId = std::nullopt,
                                                      std::optional<std::int64_t> beforeId = std::nullopt);
  QCoro::Task<api::SupportChatMessage> sendText(std::string text);
  // Uploads the image, then sends its URL as a message.
  QCoro::Task<api::SupportChatMessage> sendImage(std::string bytes, std::string fileName);

 private:
  // The session, or the "please sign in" failure.
  api::AuthSession _requireSession() const;

  HomePageState& _page;
  PageContext& _context;
};

}  // namespace miraxo::controller
