// News, support chat, lucky draw and the app version.
#include <sodium.h>

#include "common/mask.h"
#include "devserver/backend.h"

namespace miraxo::devserver {

namespace {

// Default number of messages per page when limit is absent.
constexpr int kPageSize = 20;
// Upper bound for limit, and the fixed size of an after_id fetch.
constexpr int kMaxPage = 100;

// Returns every post from the store with no paging, each with its titles and bodies in all
// languages.
Json blogs(Backend& b, const Json&, const RequestInfo&) {
  Json list = Json::array();
  for (const auto& post : b.store.blogs()) {
    Json j = Json::object();
    j["id"] = post.id;
    j["title"] = post.title;
    j["published_at"] = isoUtc(post.publishedAt);
    j["content"] = post.content;
    j["title_en"] = post.titleEn;
    j["title_zh_tw"] = post.titleZhTw;
    j["title_ru"] = post.titleRu;
    j["content_en"] = post.contentEn;
    j["content_zh_tw"] = post.contentZhTw;
    j["content_ru"] = post.contentRu;
    list.push_back(std::move(j));
  }
  Json data = Json::object();
  data["blogs"] = std::move(list);
  return b.success(std::move(data));
}

Json messageJson(const SupportMessage& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["content"] = m.content;
  j["sender_type"] = m.senderType;
  j["msg_type"] = m.msgType;
  j["sent_at"] = isoUtc(m.sentAt);
  return j;
}

// Reads in one of two ways. With after_id, it fetches up to 100 newer messages and never reports
// has_more. Otherwise it fetches the page before before_id, or before 0 when before_id is absent,
// and has_more asks the store whether messages older than the page's first entry exist. If both
// ids are given, after_id wins.
Json supportMessages(Backend& b, const Json& p, const RequestInfo&) {
  auto caller = authenticate(b, p);
  const auto before = optionalInt(p, "before_id");
  const auto after = optionalInt(p, "after_id");
  const auto limit = optionalInt(p, "limit").value_or(kPageSize);
  if ((before && *before < 0) || (after && *after < 0)) throw ApiError("参数错误：消息 id 不能为负数");
  if (limit < 1 || limit > kMaxPage) throw ApiError("参数错误：limit 需在 1 到 100 之间");
  const int pageSize = static_cast<int>(limit);
  const auto userId = caller.user.id;

  // The greeting is inserted before the fetch, so it appears in the same answer. Only an initial
  // load of an empty history adds it, so it is added just once.
  if (!before && !after && b.store.supportCount(userId) == 0) {
    // A first visit meets a greeting from the demo agent.
    b.store.addSupportMessage(
        userId, {0, 2, 1, "您好，欢迎联系在线客服！请描述您遇到的问题，我们会尽快回复。", b.clock.now()});
  }

  std::vector<SupportMessage> list;
  bool hasMore = false;
  if (after) {
    list = b.store.supportAfter(userId, *after, kMaxPage);
  } else {
    list = b.store.supportBefore(userId, before.value_or(0), pageSize);
    // When the page is empty, the requested before_id serves as the oldest id; with no before_id
    // that gives 0, and has_more stays false.
    const auto oldest = list.empty() ? before.value_or(0) : list.front().id;
    hasMore = oldest > 0 && b.store.supportHasOlder(userId, oldest);
  }
  Json messages = Json::array();
  for (const auto& m : list) messages.push_back(messageJson(m));
  Json data = Json::object();
  data["messages"] = std::move(messages);
  data["has_more"] = hasMore;
  return b.success(std::move(data));
}

std::string agentReply(int msgType) {
  if (msgType == 2) return "已收到您的截图，客服正在查看，请稍候。";
  return "您好，客服已收到您的消息，我们会尽快为您处理。";
}

Json supportSend(Backend& b, const Json& p, const RequestInfo&) {
  auto caller = authenticate(b, p);
  // content must be non-blank and at most 4000 code points.
  const auto content = requireNonBlank(p, "content", 4000);
  const auto msgType = optionalInt(p, "msg_type").value_or(1);
  if (msgType != 1 && msgType != 2) throw ApiError("参数错误：msg_type 只能是 1 或 2");
  if (msgType == 2 && content.rfind("http://", 0) != 0 && content.rfind("https://", 0) != 0) {
    throw ApiError("参数错误：图片消息需为图片地址");
  }
  const auto now = b.clock.now();
  SupportMessage message{0, 1, static_cast<int>(msgType), content, now};
  // The caller's message takes its id from the store, then an automatic agent reply with the same
  // timestamp is stored. Only the caller's message is returned; the reply is read later through
  // supportMessages.
  message.id = b.store.addSupportMessage(caller.user.id, message);
  b.store.addSupportMessage(caller.user.id, {0, 2, 1, agentReply(message.msgType), now});
  Json data = Json::object();
  data["message"] = messageJson(message);
  return b.success(std::move(data));
}

Json luckyDraw(Backend& b, const Json& p, const RequestInfo&) {
  auto caller = authenticate(b, p);
  const auto now = b.clock.now();
  // Only a ban blocks a draw; an expired account may still draw.
  if (accountStatus(caller.user, now) == "banned") throw ApiError("账号已被禁用，请联系客服");
  static constexpr int kPrizes[] = {1, 2, 4, 6, 12, 24};
  bool won = false;
  switch (b.drawMode.load()) {
    case DrawMode::win:
      won = true;
      break;
    case DrawMode::lose:
      won = false;
      break;
    case DrawMode::random:
      // randombytes_uniform(100) yields 0..99, so 60 of 100 outcomes win.
      won = randombytes_uniform(100) < 60;
      break;
  }
  int hours = 0;
  // A positive admin-set drawHours overrides the prize; otherwise one of the six listed hour
  // counts is picked uniformly.
  if (won) hours = b.drawHours.load() > 0 ? b.drawHours.load() : kPrizes[randombytes_uniform(6)];
  // The draw is recorded per UTC day before any hours are added, so a false result from recordDraw
  // answers with the already-drawn message and awards nothing. Losses are recorded too, with 0
  // hours.
  if (!b.store.recordDraw(caller.user.id, utcDay(now), won, hours, now)) {
    throw ApiError("今天已经抽过奖了，请明天再来");
  }
  if (won) b.store.addMembershipHours(caller.user.id, hours, now);
  // Reads the user back to report the extended validUntil, and falls back to the caller's copy if
  // the row is gone.
  const auto user = b.store.userById(caller.user.id).value_or(caller.user);
  Json data = Json::object();
  data["won"] = won;
  data["awarded_hours"] = hours;
  data["valid_until_at"] = isoUtc(user.validUntil);
  return b.success(std::move(data));
}

// Daily totals are open to anyone, but a present access_token must be valid: a bad one makes
// authenticate throw instead of falling back to the anonymous answer.
Json luckyStats(Backend& b, const Json& p, const RequestInfo&) {
  const auto now = b.clock.now();
  const auto totals = b.store.drawTotals(utcDay(now));
  Json data = Json::object();
  data["claim_user_count"] = totals.claimCount;
  data["awarded_hours_total"] = totals.awardedHours;
  int inviteCount = 0;
  int inviteHours = 0;
  Json users = Json::array();
  if (p.contains("access_token") && !p["access_token"].is_null()) {
    // Signed-in callers see their own invitations as well.
    auto caller = authenticate(b, p);
    for (const auto& inv : b.store.invitations(caller.user.id)) {
      ++inviteCount;
      inviteHours += inv.rewardHours;
      Json u = Json::object();
      u["masked_username"] = maskPassword(inv.inviteeName);
      // Keeps the first 16 characters and swaps the 11th for a space, turning YYYY-MM-DDTHH:MM:SS
      // into YYYY-MM-DD HH:MM.
      u["registered_at"] = isoUtcText(inv.registeredAt).substr(0, 16).replace(10, 1, " ");
      u["reward_hours"] = inv.rewardHours;
      users.push_back(std::move(u));
    }
  }
  data["invite_success_count"] = inviteCount;
  data["invite_reward_hours_total"] = inviteHours;
  data["invite_success_users"] = std::move(users);
  return b.success(std::move(data));
}

}  // namespace

// Starts from built-in defaults, then adds download fields when an update archive has been
// uploaded, then copies the admin override keys over everything, so overrides can replace even the
// archive-derived fields. Settings that do not parse to an object are ignored.
Json appVersionAnswer(Backend& b, const RequestInfo& info) {
  Json data = Json::object();
  data["version"] = "1.0.0";
  data["min_version"] = "1.0.0";
  data["force_update"] = false;
  data["update_title"] = "发现新版本";
  data["update_title_en"] = "New version available";
  data["update_title_zh_tw"] = "發現新版本";
  data["update_title_ru"] = "Доступна новая версия";
  data["update_content"] = "修复已知问题，提升连接稳定性。";
  data["update_content_en"] = "Bug fixes and more stable connections.";
  data["update_content_zh_tw"] = "修復已知問題，提升連線穩定性。";
  data["update_content_ru"] = "Исправления ошибок и более стабильное соединение.";
  data["download_url_windows"] = "";
  data["download_url"] = "";
  data["changelog_url"] = "";
  if (auto archive = b.store.setting("update_archive")) {
    const auto a = Json::parse(*archive, nullptr, false);
    if (a.is_object()) {
      // The URL uses the base URL the client addressed, so it points back at this server however
      // the client reached it.
      const auto url = info.baseUrl + "/updates/" + a.value("name", "");
      data["download_url_windows"] = url;
      data["download_url"] = url;
      data["download_sha256"] = a.value("sha256", "");
      data["download_signature"] = a.value("signature", "");
      data["signature_public_key"] = a.value("public_key", "");
    }
  }
  if (auto overrides = b.store.setting("app_version")) {
    const auto o = Json::parse(*overrides, nullptr, false);
    if (o.is_object()) {
      for (const auto& [key, value] : o.items()) data[key] = value;
    }
  }
  return b.success(std::move(data));
}

// Registers this group's handlers under their paths in the shared map.
void addContentEndpoints(std::map<std::string, ApiHandler>& out) {
  out["/api/blogs"] = blogs;
  out["/api/user/support/messages"] = supportMessages;
  out["/api/user/support/send"] = supportSend;
  out["/api/user/lucky-draw"] = luckyDraw;
  out["/api/user/lucky-draw/stats"] = luckyStats;
}

}  // namespace miraxo::devserver
