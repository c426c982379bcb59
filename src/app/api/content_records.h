#pragma once
// Records of the content pages: news, support chat, rewards, app version and
// the failover self-test.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api_error.h"
#include "app/l10n/app_language.h"
#include "common/json_read.h"

namespace miraxo::api {

struct ApiBlogPost {
  std::int64_t id = 0;
  std::string title = "未命名消息";
  std::optional<TimePoint> publishedAt;
  std::string content = "暂无内容摘要。";
  std::string titleEn, titleZhTw, titleRu;
  std::string contentEn, contentZhTw, contentRu;

  static ApiBlogPost fromJson(const Json& json);
  Json toJson() const;
  std::string localizedTitle(AppLanguage language) const;
  std::string localizedContent(AppLanguage language) const;
  bool operator==(const ApiBlogPost&) const = default;
};

struct BlogSnapshot {
  std::vector<ApiBlogPost> posts;
  TimePoint syncedAt;
};

// Post entries inside a news answer's payload (see syncBlogs).
std::vector<ApiBlogPost> extractBlogPosts(const Json& payload);

struct SupportChatMessage {
  std::int64_t id = 0;
  std::string content;
  std::int64_t senderType = 2;
  std::int64_t msgType = 1;  // 1 text, 2 image (content is the URL)
  TimePoint sentAt;

  // `now` is the time given to a message without its own time. Throws
  // ApiError when `id`, `sender_type` or `msg_type` is present but not a number.
  static SupportChatMessage fromJson(const Json& json, TimePoint now);
  Json toJson() const;
  bool operator==(const SupportChatMessage&) const = default;
};

struct SupportMessagesPage {
  std::vector<SupportChatMessage> messages;
  bool hasMore = false;
};

struct SupportMessagesSnapshot {
  std::vector<SupportChatMessage> messages;
  bool hasMore = false;
  std::optional<TimePoint> syncedAt;
};

// One message per id, the later occurrence winning, ascending by id.
std::vector<SupportChatMessage> dedupeSupportMessages(std::vector<SupportChatMessage> messages);

struct InviteSuccessUser {
  std::string username;
  std::string at;
  std::int64_t rewardHours = 0;
  bool operator==(const InviteSuccessUser&) const = default;
};

struct LuckyStatsResult {
  std::int64_t count = 0;
  std::int64_t hours = 0;
  std::int64_t inviteCount = 0;
  std::int64_t inviteHours = 0;
  std::vector<InviteSuccessUser> inviteUsers;
  bool operator==(const LuckyStatsResult&) const = default;
};

struct LuckyDrawResult {
  bool won = false;
  std::int64_t awardedHours = 0;
};

struct AppVersionInfo {
  std::string version;
  std::string minVersion;
  bool forceUpdate = false;
  std::string updateTitle = "发现新版本";
  std::string updateTitleEn, updateTitleZhTw, updateTitleRu;
  std::string updateContent;
  std::string updateContentEn, updateContentZhTw, updateContentRu;
  std::string downloadUrl;
  std::string changelogUrl;

  // Throws ApiError when a member that must be a text (or `latest_build`, a
  // number) has another type.
  static AppVersionInfo fromJson(const Json& data);
  std::string localizedTitle(AppLanguage language) const;
  std::string localizedContent(AppLanguage language) const;
};

enum class FailoverTestStatus { ok, failed, skipped };

struct FailoverLevelResult {
  int level = 0;
  std::string title;
  std::string address;
  FailoverTestStatus status = FailoverTestStatus::skipped;
  std::int64_t elapsedMs = 0;
  std::string message;
};

}  // namespace miraxo::api
