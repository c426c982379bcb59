/*
 * Turns server JSON into records for news posts, support chat messages and app version info, and
 * turns posts and messages back into JSON. For news, searchPosts walks an arbitrarily nested
 * payload to find objects that look like posts, and ApiBlogPost::fromJson reads each one,
 * accepting several alternative key names. Support messages and version info check member types
 * and throw ApiError on a wrong type, while absent members get defaults. Every localized accessor
 * goes through pick, which falls back to the base text when the chosen translation is empty.
 */
#include "app/api/content_records.h"

#include <array>
#include <cmath>
#include <map>

#include "common/iso_time.h"

namespace miraxo::api {
namespace {

// Returns a reference to one of its arguments, so the result lives only as long as they do; the
// localized methods copy it into their std::string return value.
const std::string& pick(AppLanguage language, const std::string& base, const std::string& zhTw,
                        const std::string& en, const std::string& ru) {
  const std::string* localized = nullptr;
  switch (language) {
    case AppLanguage::zhTw:
      localized = &zhTw;
      break;
    case AppLanguage::en:
      localized = &en;
      break;
    case AppLanguage::ru:
      localized = &ru;
      break;
    default:
      break;
  }
  return localized != nullptr && !localized->empty() ? *localized : base;
}

// A member that must be a number when present; truncated to an integer.
std::int64_t strictNumber(const Json& obj, std::string_view key, std::int64_t fallback) {
  const Json* v = member(obj, key);
  if (v == nullptr || v->is_null()) return fallback;
  if (!v->is_number()) throw ApiError("接口返回格式无效：" + std::string(key) + " 不是数字");
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // Non-finite values, or values beyond 9e18 (just under the int64 limit), give the fallback
    // instead of an out-of-range conversion. The cast truncates toward zero, so 3.9 becomes 3 and
    // -2.7 becomes -2.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return fallback;
    return static_cast<std::int64_t>(d);
  }
  return v->is_number_unsigned() ? static_cast<std::int64_t>(v->get<std::uint64_t>())
                                 : v->get<std::int64_t>();
}

// Any one of these keys is enough, even if its value is null.
bool isPostLike(const Json& obj) {
  if (!obj.is_object()) return false;
  for (auto key : {"title", "published_at", "content", "summary", "excerpt"})
    if (obj.contains(key)) return true;
  return false;
}

// Returns pointers into `value`, so the payload must outlive the result. For example,
// {"data":{"list":[{"title":"a"},{"x":1}]}} goes through data, then list, and yields only the
// first element. Elements in the same array that are not post-like are dropped.
std::vector<const Json*> searchPosts(const Json& value) {
  std::vector<const Json*> found;
  if (value.is_array()) {
    for (const auto& v : value)
      if (isPostLike(v)) found.push_back(&v);
    // When no element is a post itself, only the first element whose subtree holds posts is used.
    if (!found.empty()) return found;
    for (const auto& v : value)
      if (auto inner = searchPosts(v); !inner.empty()) return inner;
  } else if (value.is_object()) {
    // Container keys are checked before the object itself, so for {"title":..., "items":[...]} the
    // items win over the wrapper.
    for (auto key : {"blogs", "items", "list", "records", "rows", "data"})
      if (const Json* v = member(value, key))
        if (auto inner = searchPosts(*v); !inner.empty()) return inner;
    if (isPostLike(value)) return {&value};
    for (const auto& [_, v] : value.items())
      if (auto inner = searchPosts(v); !inner.empty()) return inner;
  }
  return found;
}

}  // namespace

// ---- ApiBlogPost ----

ApiBlogPost ApiBlogPost::fromJson(const Json& json) {
  ApiBlogPost p;
  p.id = readIntAt(json, {"id", "blog_id", "article_id"});
  p.title = readTextAt(json, {"title", "blog_title", "name"}, "未命名消息");
  p.publishedAt =
      parseDateTime(firstPresent(json, {"published_at", "publish_at", "created_at", "updated_at", "time"}));
  p.content = readTextAt(json, {"content", "summary", "excerpt", "description", "short_content", "brief"},
                         "暂无内容摘要。");
  p.titleEn = readText(member(json, "title_en"));
  p.titleZhTw = readText(member(json, "title_zh_tw"));
  p.titleRu = readText(member(json, "title_ru"));
  p.contentEn = readText(member(json, "content_en"));
  p.contentZhTw = readText(member(json, "content_zh_tw"));
  p.contentRu = readText(member(json, "content_ru"));
  return p;
}

Json ApiBlogPost::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["title"] = title;
  // A missing time is written as JSON null, not as an empty string.
  out["published_at"] = publishedAt ? Json(formatIsoLocal(*publishedAt)) : Json(nullptr);
  out["content"] = content;
  out["title_en"] = titleEn;
  out["title_zh_tw"] = titleZhTw;
  out["title_ru"] = titleRu;
  out["content_en"] = contentEn;
  out["content_zh_tw"] = contentZhTw;
  out["content_ru"] = contentRu;
  return out;
}

std::string ApiBlogPost::localizedTitle(AppLanguage language) const {
  return pick(language, title, titleZhTw, titleEn, titleRu);
}

std::string ApiBlogPost::localizedContent(AppLanguage language) const {
  return pick(language, content, contentZhTw, contentEn, contentRu);
}

std::vector<ApiBlogPost> extractBlogPosts(const Json& payload) {
  std::vector<ApiBlogPost> posts;
  // An empty result from the search gives an empty vector.
  for (const Json* item : searchPosts(payload)) posts.push_back(ApiBlogPost::fromJson(*item));
  return posts;
}

// ---- support chat ----

SupportChatMessage SupportChatMessage::fromJson(const Json& json, TimePoint now) {
  SupportChatMessage m;
  // The defaults match the header's field defaults. A numeric string such as "5" throws instead of
  // being converted.
  m.id = strictNumber(json, "id", 0);
  m.content = readText(member(json, "content"));
  m.senderType = strictNumber(json, "sender_type", 2);
  m.msgType = strictNumber(json, "msg_type", 1);
  auto sent = parseDateTime(member(json, "sent_at"));
  // created_at is used only when sent_at is missing or does not parse; failing both, the caller's
  // `now` is used.
  if (!sent) sent = parseDateTime(member(json, "created_at"));
  m.sentAt = sent.value_or(now);
  return m;
}

Json SupportChatMessage::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["content"] = content;
  out["sender_type"] = senderType;
  out["msg_type"] = msgType;
  out["sent_at"] = formatIsoLocal(sentAt);
  return out;
}

std::vector<SupportChatMessage> dedupeSupportMessages(std::vector<SupportChatMessage> messages) {
  std::map<std::int64_t, SupportChatMessage> byId;
  // std::map keeps ids ascending, and insert_or_assign lets a later duplicate replace an earlier
  // one. For example, ids [3, 1, 3'] give [1, 3'].
  for (auto& m : messages) byId.insert_or_assign(m.id, std::move(m));
  std::vector<SupportChatMessage> out;
  out.reserve(byId.size());
  for (auto& [_, m] : byId) out.push_back(std::move(m));
  return out;
}

// ---- app version ----

AppVersionInfo AppVersionInfo::fromJson(const Json& data) {
  // When present, every listed key must be a string or null, including keys this function never
  // copies into the record.
  static constexpr std::array<std::string_view, 19> textMembers = {"version",
                                                                   "latest_version",
                                                                   "min_version",
                                                                   "min_required_version",
                                                                   "update_title",
                                                                   "update_title_en",
                                                                   "update_title_zh_tw",
                                                                   "update_title_ru",
                                                                   "update_content",
                                                                   "update_content_en",
                                                                   "update_content_zh_tw",
                                                                   "update_content_ru",
                                                                   "download_url_windows",
                                                                   "download_url",
                                                                   "changelog_url",
                                                                   "download_url_android",
                                                                   "download_url_ios",
                                                                   "download_url_mac",
                                                                   "update_channel"};
  for (auto key : textMembers)
    if (const Json* v = member(data, key); v != nullptr && !v->is_null() && !v->is_string())
      throw ApiError("版本信息格式无效：" + std::string(key) + " 不是文本");
  // latest_build is only type-checked here.
  if (const Json* v = member(data, "latest_build"); v != nullptr && !v->is_null() && !v->is_number())
    throw ApiError("版本信息格式无效：latest_build 不是数字");

  AppVersionInfo info;
  info.version = readTextAt(data, {"version", "latest_version"});
  info.minVersion = readTextAt(data, {"min_version", "min_required_version"});
  const Json* force = member(data, "force_update");
  // Only a real JSON true sets the flag; 1 or "true" leave it false.
  info.forceUpdate = force != nullptr && force->is_boolean() && force->get<bool>();
  info.updateTitle = readText(member(data, "update_title"));
  // After this, the base title is never empty, so localizedTitle never returns an empty string for
  // a record built here.
  if (info.updateTitle.empty()) info.updateTitle = "发现新版本";
  info.updateTitleEn = readText(member(data, "update_title_en"));
  info.updateTitleZhTw = readText(member(data, "update_title_zh_tw"));
  info.updateTitleRu = readText(member(data, "update_title_ru"));
  info.updateContent = readText(member(data, "update_content"));
  info.updateContentEn = readText(member(data, "update_content_en"));
  info.updateContentZhTw = readText(member(data, "update_content_zh_tw"));
  info.updateContentRu = readText(member(data, "update_content_ru"));
  // The Windows link takes precedence over the generic download_url.
  info.downloadUrl = readTextAt(data, {"download_url_windows", "download_url"});
  info.changelogUrl = readText(member(data, "changelog_url"));
  return info;
}

std::string AppVersionInfo::localizedTitle(AppLanguage language) const {
  return pick(language, updateTitle, updateTitleZhTw, updateTitleEn, updateTitleRu);
}

// updateContent has no default, so this returns an empty string when neither the base nor the
// chosen translation is set.
std::string AppVersionInfo::localizedContent(AppLanguage language) const {
  return pick(language, updateContent, updateContentZhTw, updateContentEn, updateContentRu);
}

}  // namespace miraxo::api
