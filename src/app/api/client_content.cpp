// News, support chat, image upload, lucky draw, app version and cache reset.
#include <ctime>

#include "app/api/answer_shape.h"
#include "app/api/api_log.h"
#include "app/api/external_api_client.h"
#include "app/api/http_client.h"
#include "app/async/scheduler.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "common/iso_time.h"
#include "common/json_bounded.h"
#include "common/text.h"
#include "common/uri.h"

namespace miraxo::api {
namespace keys = prefs::keys;

namespace {

// A number truncated to an integer; 0 for anything else.
std::int64_t numberOrZero(const Json* value) {
  // Only JSON numbers count; readInt does the conversion. A numeric string such as "5" gives 0.
  if (value == nullptr || !value->is_number()) return 0;
  return readInt(value);
}

std::string supportScopeOf(const AuthSession& session) {
  // The cache scope comes from uid and username, so each account's chat history is kept under its
  // own keys.
  return keys::supportScope(session.user.uid, session.username);
}

}  // namespace

// ---- news ----

std::vector<ApiBlogPost> ExternalApiClient::_readCachedBlogs() {
  // A missing key, a non-array, or an array with no objects gives an empty list. Parse errors
  // propagate to the caller.
  std::vector<ApiBlogPost> posts;
  const auto text = _readText(keys::kApiBlogs);
  if (!text) return posts;
  const Json list = parseJsonBounded(*text);
  if (!list.is_array()) return posts;
  for (const auto& item : list)
    if (item.is_object()) posts.push_back(ApiBlogPost::fromJson(item));
  return posts;
}

std::optional<BlogSnapshot> ExternalApiClient::loadCachedBlogs() {
  try {
    auto posts = _readCachedBlogs();
    auto time = _readTime(keys::kApiBlogsSyncedAt);
    // A snapshot needs both at least one post and a readable sync time. Any exception also gives
    // nullopt.
    if (posts.empty() || !time) return std::nullopt;
    return BlogSnapshot{std::move(posts), *time};
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<BlogSnapshot> ExternalApiClient::syncBlogs() {
  auto self = shared_from_this();
  // The cache is read before the request, so a failed fetch can still return it.
  const std::optional<BlogSnapshot> cached = loadCachedBlogs();
  // The error is captured and handled after the try block. The cache is returned if there is one;
  // otherwise the original error is rethrown.
  std::exception_ptr failure;
  try {
    const Json answer = co_await _postEncrypted("/api/blogs", Json::object());
    const Json* data = member(answer, "data");
    // Posts are read from data when it is present and not null, otherwise from the whole answer.
    BlogSnapshot snapshot{extractBlogPosts(data != nullptr && !data->is_null() ? *data : answer),
                          _scheduler.now()};
    Json list = Json::array();
    for (const auto& post : snapshot.posts) list.push_back(post.toJson());
    // A failing store write also lands in the catch. A fetched snapshot that can't be saved
    // therefore yields the cache or the error.
    _store().setText(keys::kApiBlogs, list.dump());
    _store().setText(keys::kApiBlogsSyncedAt, formatIsoLocal(snapshot.syncedAt));
    co_return snapshot;
  } catch (...) {
    failure = std::current_exception();
  }
  if (cached) co_return *cached;
  std::rethrow_exception(failure);
}

// ---- support chat ----

std::optional<SupportMessagesSnapshot> ExternalApiClient::loadCachedSupportMessages(
    const AuthSession& session) {
  try {
    const std::string scope = supportScopeOf(session);
    prefs::PreferencesStore& store = _store();
    // Each of the three values falls back to its unscoped key on its own. The list can therefore
    // come from the scoped key while the time comes from the unscoped one.
    auto text = store.getText(keys::scopedKey(keys::kApiSupportMessages, scope));
    if (!text) text = store.getText(keys::kApiSupportMessages);
    auto synced = store.getText(keys::scopedKey(keys::kApiSupportMessagesSyncedAt, scope));
    if (!synced) synced = store.getText(keys::kApiSupportMessagesSyncedAt);
    auto hasMore = store.getBool(keys::scopedKey(keys::kApiSupportMessagesHasMore, scope));
    if (!hasMore) hasMore = store.getBool(keys::kApiSupportMessagesHasMore);
    // A missing has-more flag is not fatal and becomes false below. Missing text or a missing time
    // is.
    if (!text || !synced) return std::nullopt;
    // The stored time is wrapped as a JSON string so parseDateTime can read it.
    const std::optional<TimePoint> syncedAt = parseDateTime(Json(*synced));
    const Json list = parseJsonBounded(*text);
    if (!syncedAt || !list.is_array()) return std::nullopt;
    SupportMessagesSnapshot snapshot;
    const TimePoint now = _scheduler.now();
    for (const auto& item : list)
      if (item.is_object()) snapshot.messages.push_back(SupportChatMessage::fromJson(item, now));
    // A list with no usable messages counts as no cache.
    if (snapshot.messages.empty()) return std::nullopt;
    snapshot.hasMore = hasMore.value_or(false);
    snapshot.syncedAt = syncedAt;
    return snapshot;
  } catch (...) {
    return std::nullopt;
  }
}

void ExternalApiClient::_storeSupportSnapshot(const AuthSession& session,
                                              const std::vector<SupportChatMessage>& messages, bool hasMore) {
  // Writes only the scoped keys, stamping the current time as the sync time.
  const std::string scope = supportScopeOf(session);
  Json list = Json::array();
  for (const auto& m : messages) list.push_back(m.toJson());
  prefs::PreferencesStore& store = _store();
  store.setText(keys::scopedKey(keys::kApiSupportMessages, scope), list.dump());
  store.setText(keys::scopedKey(keys::kApiSupportMessagesSyncedAt, scope), formatIsoLocal(_scheduler.now()));
  store.setBool(keys::scopedKey(keys::kApiSupportMessagesHasMore, scope), hasMore);
}

// With no cursor the newest page is fetched. afterId asks for newer messages and beforeId for
// older ones. When both are given, the older-page branch below handles the result.
QCoro::Task<SupportMessagesPage> ExternalApiClient::fetchSupportMessages(std::optional<std::int64_t> afterId,
                                                                         std::optional<std::int64_t> beforeId,
                                                                         AuthSession session) {
  auto self = shared_from_this();
  Json payload = Json::object();
  payload["access_token"] = session.accessToken;
  if (beforeId) payload["before_id"] = *beforeId;
  if (afterId) payload["after_id"] = *afterId;
  const Json answer = co_await _postEncrypted("/api/user/support/messages", std::move(payload));

  SupportMessagesPage page;
  const Json empty = Json::object();
  const Json& data = dataObject(answer, empty);
  const TimePoint now = _scheduler.now();
  if (const Json* list = member(data, "messages"); list != nullptr && list->is_array())
    for (const auto& item : *list)
      if (item.is_object()) page.messages.push_back(SupportChatMessage::fromJson(item, now));
  const Json* hasMore = member(data, "has_more");
  page.hasMore = hasMore != nullptr && hasMore->is_boolean() && hasMore->get<bool>();

  if (!afterId && !beforeId) {
    // A page fetched without a cursor replaces the cache, even when it is empty.
    _storeSupportSnapshot(session, page.messages, page.hasMore);
  } else if (!page.messages.empty()) {
    const auto cached = loadCachedSupportMessages(session);
    std::vector<SupportChatMessage> merged;
    if (beforeId) {
      // Older messages go in front of the cache, and the page's has-more flag is stored because it
      // describes the older history.
      merged = page.messages;
      if (cached) merged.insert(merged.end(), cached->messages.begin(), cached->messages.end());
      _storeSupportSnapshot(session, dedupeSupportMessages(std::move(merged)), page.hasMore);
    } else {
      // Newer messages are appended after the cache, and the cache's has-more flag is kept because
      // older history is unchanged.
      if (cached) merged = cached->messages;
      merged.insert(merged.end(), page.messages.begin(), page.messages.end());
      _storeSupportSnapshot(session, dedupeSupportMessages(std::move(merged)), cached && cached->hasMore);
    }
  }
  co_return page;
}

namespace {
// The new message of a send answer: data.message, else data, else empty.
Json sentMessageObject(const Json& answer) {
  // A missing or null data member gives an empty object, which SupportChatMessage::fromJson then
  // reads.
  const Json* data = member(answer, "data");
  if (data == nullptr || data->is_null()) return Json::object();
  if (!data->is_object()) throw ApiError("接口返回格式无效：data 不是对象");
  const Json* message = member(*data, "message");
  if (message == nullptr || message->is_null()) return *data;
  if (!message->is_object()) throw ApiError("接口返回格式无效：message 不是对象");
  return *message;
}
}  // namespace

QCoro::Task<SupportChatMessage> ExternalApiClient::sendSupportMessage(std::string text, AuthSession session) {
  auto self = shared_from_this();
  // The shared helper is awaited while this wrapper holds its own reference to the client.
  auto task = _sendSupport(std::move(text), 1, std::move(session));
  co_return co_await std::move(task);
}

QCoro::Task<SupportChatMessage> ExternalApiClient::sendSupportImage(std::string imageUrl,
                                                                    AuthSession session) {
  auto self = shared_from_this();
  auto task = _sendSupport(std::move(imageUrl), 2, std::move(session));
  co_return co_await std::move(task);
}

// Text (1) and image (2) messages differ only in their type; the sent message
// joins the cached conversation either way.
QCoro::Task<SupportChatMessage> ExternalApiClient::_sendSupport(std::string content, int msgType,
                                                                AuthSession session) {
  auto self = shared_from_this();
  Json payload = Json::object();
  payload["access_token"] = session.accessToken;
  payload["content"] = content;
  payload["msg_type"] = msgType;
  const Json answer = co_await _postEncrypted("/api/user/support/send", std::move(payload));
  // The answer is parsed before the cache is touched, so a malformed answer throws and leaves the
  // cache unchanged.
  SupportChatMessage message = SupportChatMessage::fromJson(sentMessageObject(answer), _scheduler.now());
  const auto cached = loadCachedSupportMessages(session);
  std::vector<SupportChatMessage> merged = cached ? cached->messages : std::vector<SupportChatMessage>{};
  merged.push_back(message);
  // The sent message is appended, then deduplicated with the cache. The cached has-more flag is
  // kept.
  _storeSupportSnapshot(session, dedupeSupportMessages(std::move(merged)), cached && cached->hasMore);
  co_return message;
}

// ---- image upload ----

std::string ExternalApiClient::imageContentType(const std::string& fileName) {
  // The text after the last dot is lowercased and matched. "photo.JPG" gives image/jpeg; "a.bmp"
  // or "archive" gives application/octet-stream.
  const auto dot = fileName.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : toLowerAscii(fileName.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

std::string ExternalApiClient::buildMultipartBody(const std::string& boundary, const std::string& accessToken,
                                                  const std::string& fileName, const std::string& contentType,
                                                  const std::string& bytes) {
  std::string body;
  body.reserve(bytes.size() + 512);
  // Two form parts follow: the token, then the file. Each starts with "--" and the boundary.
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"access_token\"\r\n\r\n";
  body += accessToken + "\r\n";
  body += "--" + boundary + "\r\n";
  // The file name passes through encodeUriComponent before it is placed inside the quotes.
  body +=
      "Content-Disposition: form-data; name=\"file\"; filename=\"" + encodeUriComponent(fileName) + "\"\r\n";
  body += "Content-Type: " + contentType + "\r\n\r\n";
  body += bytes;
  // The CRLF ends the file bytes, and the trailing "--" closes the body.
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

QCoro::Task<std::string> ExternalApiClient::uploadImage(std::string bytes, std::string fileName,
                                                        AuthSession session) {
  auto self = shared_from_this();
  // The settings supply the timeout and the fallback base address.
  const ApiClientSettings config = co_await ensureConfig();
  const auto nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(_scheduler.now().time_since_epoch()).count();
  // The boundary is built from the current milliseconds. For example, 12345 ms gives
  // "UploadBoundary12345".
  const std::string boundary = "UploadBoundary" + std::to_string(nowMs);
  const std::string body =
      buildMultipartBody(boundary, session.accessToken, fileName, imageContentType(fileName), bytes);
  // The failover's active address is used, or the configured one when that is empty. This request
  // goes through httpSend directly rather than _postEncrypted.
  std::string base = _urls->activeBaseUrl();
  if (base.empty()) base = config.baseUrl;
  const std::string path = "/api/user/upload-image";
  logInfo("api.request", Json{{"path", path}, {"url", base + path}, {"transport", "multipart"}});

  HttpOptions options;
  options.timeout = std::chrono::seconds(config.requestTimeoutSeconds);
  options.scheduler = &_scheduler;
  // Qt sends the body's length as Content-Length itself.
  options.headers = {{"content-type", "multipart/form-data; boundary=" + boundary},
                     {"cache-control", "no-cache, no-store"}};
  const HttpResponse response = co_await httpSend("POST", base + path, body, options);
  // A body that isn't valid UTF-8 becomes null and ends in the generic failure message.
  const Json answer = isValidUtf8(response.body) ? parseJsonBounded(response.body) : Json(nullptr);
  const Json* ok = member(answer, "ok");
  // Success needs "ok" to be true. The URL is read from data as a string or from data.url, and an
  // empty URL is an error.
  if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) {
    const Json* data = member(answer, "data");
    const Json* url = nullptr;
    if (data != nullptr && data->is_string()) url = data;
    if (data != nullptr && data->is_object()) url = member(*data, "url");
    if (url != nullptr && url->is_string() && !url->get_ref<const std::string&>().empty())
      co_return url->get<std::string>();
    throw ApiError("图片上传失败：服务端未返回有效地址");
  }
  const std::string message = readText(member(answer, "message"));
  // The server's message is used when it is non-empty, else a fixed text.
  throw ApiError(message.empty() ? "图片上传失败" : message);
}

// ---- lucky draw ----

QCoro::Task<LuckyStatsResult> ExternalApiClient::fetchLuckyStats(std::optional<AuthSession> session) {
  auto self = shared_from_this();
  Json payload = Json::object();
  // The token is sent only when a session is given, so the statistics can be fetched before
  // sign-in.
  if (session) payload["access_token"] = session->accessToken;
  const Json answer = co_await _postEncrypted("/api/user/lucky-draw/stats", std::move(payload));
  const Json empty = Json::object();
  const Json& data = dataObject(answer, empty);
  LuckyStatsResult stats;
  stats.count = numberOrZero(member(data, "claim_user_count"));
  stats.hours = numberOrZero(member(data, "awarded_hours_total"));
  stats.inviteCount = numberOrZero(member(data, "invite_success_count"));
  stats.inviteHours = numberOrZero(member(data, "invite_reward_hours_total"));
  if (const Json* users = member(data, "invite_success_users"); users != nullptr && users->is_array())
    for (const auto& u : *users)
      if (u.is_object())
        stats.inviteUsers.push_back(InviteSuccessUser{readText(member(u, "masked_username")),
                                                      readText(member(u, "registered_at")),
                                                      numberOrZero(member(u, "reward_hours"))});
  try {
    Json users = Json::array();
    for (const auto& u : stats.inviteUsers)
      users.push_back(Json{{"username", u.username}, {"at", u.at}, {"hours", u.rewardHours}});
    // The cache is stamped with today's local date, and loadCachedLuckyStats only accepts a cache
    // from the same day.
    const Json cache{{"date", formatLocalDate(_scheduler.now())},
                     {"count", stats.count},
                     {"hours", stats.hours},
                     {"invite_count", stats.inviteCount},
                     {"invite_hours", stats.inviteHours},
                     {"invite_users", std::move(users)}};
    _store().setText(keys::kLuckyStatsCache, cache.dump());
  } catch (...) {
    // The cache is a convenience; the fetched statistics are still returned.
  }
  co_return stats;
}

std::optional<LuckyStatsResult> ExternalApiClient::loadCachedLuckyStats() {
  try {
    const auto text = _store().getText(keys::kLuckyStatsCache);
    if (!text) return std::nullopt;
    const Json cache = parseJsonBounded(*text);
    // A cache from another local date is ignored.
    if (!cache.is_object() || cache.value("date", std::string()) != formatLocalDate(_scheduler.now()))
      return std::nullopt;
    auto integer = [&](const char* key) -> std::int64_t {
      const Json* v = member(cache, key);
      // The typed get is strict: a wrong type throws, and the whole cache is then rejected as
      // nullopt.
      return v == nullptr || v->is_null() ? 0 : v->get<std::int64_t>();
    };
    LuckyStatsResult stats;
    stats.count = integer("count");
    stats.hours = integer("hours");
    stats.inviteCount = integer("invite_count");
    stats.inviteHours = integer("invite_hours");
    // Every invite user must have all three members with the right types, or the whole cache is
    // rejected.
    if (const Json* users = member(cache, "invite_users"); users != nullptr && !users->is_null())
      for (const auto& u : users->get<std::vector<Json>>())
        stats.inviteUsers.push_back(InviteSuccessUser{u.at("username").get<std::string>(),
                                                      u.at("at").get<std::string>(),
                                                      u.at("hours").get<std::int64_t>()});
    return stats;
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<LuckyDrawResult> ExternalApiClient::luckyDraw(AuthSession session) {
  auto self = shared_from_this();
  Json request = Json::object();
  request["access_token"] = session.accessToken;
  const Json answer = co_await _postEncrypted("/api/user/lucky-draw", std::move(request));
  const Json empty = Json::object();
  const Json& data = dataObject(answer, empty);
  LuckyDrawResult result;
  const Json* won = member(data, "won");
  // "won" is true only for a boolean true; anything else counts as not won.
  result.won = won != nullptr && won->is_boolean() && won->get<bool>();
  result.awardedHours = numberOrZero(member(data, "awarded_hours"));
  co_return result;
}

// ---- app version and cache reset ----

QCoro::Task<AppVersionInfo> ExternalApiClient::fetchAppVersion() {
  auto self = shared_from_this();
  // The version answer is fetched through the plain-JSON path with failover.
  const Json answer = co_await _postPlainJsonWithFailover();
  const Json empty = Json::object();
  co_return AppVersionInfo::fromJson(dataObject(answer, empty));
}

void ExternalApiClient::clearAllCache() {
  // The store is cleared first. If no configuration is loaded, the method throws after clearing,
  // and the address lists and failover counters stay as they were.
  _store().clear();
  if (!_config) throw ApiError("API 配置尚未加载");
  _urls->resetToDefaults(UrlDefaults{_config->baseUrl, _config->inviteBaseUrl, _config->officialWebsiteUrl});
  // The failure count is reset and the failover cycle starts again at 1.
  _primaryFailures = 0;
  _failoverCycle = 1;
}

}  // namespace miraxo::api
