/*
 * Converts backend JSON into session, user and device records and back, accepting many spellings
 * of each field. Readers try alternative key names in order and take the first one found, dates go
 * through parseDateTime and are written back as UTC ISO text. The user_shape helpers find the
 * object holding user fields inside answers of varying layout. DeviceLimitExceededException
 * chooses a message from a map keyed by locale tag.
 */
#include "app/api/auth_records.h"

#include <array>

#include "common/iso_time.h"
#include "common/json_bounded.h"
#include "common/text.h"

namespace miraxo::api {
namespace {

// The order decides which key wins when an answer carries several of them.
constexpr std::array<std::string_view, 5> kStatusKeys = {"status", "user_status", "state", "account_status",
                                                         "member_status"};
constexpr std::array<std::string_view, 10> kValidUntilKeys = {
    "valid_until_at",    "valid_until", "expire_time", "expiration_time", "member_expire_at",
    "member_expired_at", "expires_at",  "expire_at",   "expired_at",      "end_at"};

}  // namespace

// Returns the member for the first key that isPresent accepts, or nullptr when none does.
template <std::size_t N>
const Json* firstPresentIn(const Json& obj, const std::array<std::string_view, N>& keys) {
  for (auto k : keys)
    if (isPresent(obj, k)) return member(obj, k);
  return nullptr;
}

namespace {

std::optional<TimePoint> dateOrElse(const Json& obj, std::string_view first, std::string_view second) {
  // The second key is tried whenever the first yields no date, including when it is present but
  // does not parse.
  if (auto d = parseDateTime(member(obj, first))) return d;
  return parseDateTime(member(obj, second));
}

void putOptionalDate(Json& out, const char* key, const std::optional<TimePoint>& tp) {
  // Absent dates are left out of the object rather than written as null, unlike dateToJson.
  if (tp) out[key] = formatIsoUtc(*tp);
}

// A device list is an array of objects or a text that holds such an array.
std::vector<DeviceProfile> readDevices(const Json* value) {
  std::vector<DeviceProfile> devices;
  if (value == nullptr) return devices;
  Json parsed;
  const Json* list = value;
  // A text is parsed as JSON, and one that does not parse to an array yields an empty list.
  if (value->is_string()) {
    parsed = parseJsonBounded(value->get_ref<const std::string&>());
    list = &parsed;
  }
  if (!list->is_array()) return devices;
  // Non-object items are skipped. An object whose hardware_unique_id is not text throws, and
  // nothing here catches it, so the whole profile read fails.
  for (const auto& item : *list)
    if (item.is_object()) devices.push_back(DeviceProfile::fromJson(item));
  return devices;
}

}  // namespace

// In UTC with "Z": a local time without a zone names two instants in the hour
// that repeats when the clocks go back. Older stored local times still read.
Json dateToJson(const std::optional<TimePoint>& tp) {
  return tp ? Json(formatIsoUtc(*tp)) : Json(nullptr);
}

Json mergeObjects(std::initializer_list<const Json*> objects) {
  // Later objects overwrite earlier keys at the top level only: {a:1} then {a:2,b:3} gives
  // {a:2,b:3}. Null and non-object entries are skipped.
  Json merged = Json::object();
  for (const Json* obj : objects) {
    if (obj == nullptr || !obj->is_object()) continue;
    for (const auto& [key, value] : obj->items()) merged[key] = value;
  }
  return merged;
}

// ---- DeviceProfile ----

DeviceProfile DeviceProfile::fromJson(const Json& json) {
  DeviceProfile d;
  // The third argument is the text used when none of the names yields one.
  d.name = readTextAt(json, {"machine_name", "device_name", "name"}, "未知设备");
  d.id = readTextAt(json, {"device_id", "id"}, "-");
  d.system = readTextAt(json, {"device_system", "system", "system_version", "platform"}, "未知系统");
  // Absent or null leaves the ID unset, and any other non-text kind throws ApiError.
  if (const Json* hw = member(json, "hardware_unique_id"); hw != nullptr && !hw->is_null()) {
    if (!hw->is_string()) throw ApiError("设备信息格式无效：hardware_unique_id 不是文本");
    d.hardwareUniqueId = hw->get<std::string>();
  }
  // A device never seen takes its last login time as its last-seen time.
  d.lastSeenAt = dateOrElse(json, "last_seen_at", "last_login_at");
  d.lastLoginAt = parseDateTime(member(json, "last_login_at"));
  d.firstLoginAt = parseDateTime(member(json, "first_login_at"));
  return d;
}

Json DeviceProfile::toJson() const {
  Json out = Json::object();
  // The keys written here are among the names fromJson reads, so a stored device reads back.
  out["name"] = name;
  out["id"] = id;
  out["system"] = system;
  if (hardwareUniqueId) out["hardware_unique_id"] = *hardwareUniqueId;
  putOptionalDate(out, "last_seen_at", lastSeenAt);
  putOptionalDate(out, "last_login_at", lastLoginAt);
  putOptionalDate(out, "first_login_at", firstLoginAt);
  return out;
}

// ---- ApiUserProfile ----

ApiUserProfile ApiUserProfile::fromJson(const Json& json) {
  ApiUserProfile p;
  p.username = readTextAt(json, {"username", "name", "nickname"});
  p.uid = readTextAt(json, {"uid", "user_id", "id"});
  p.status = normalizeStatus(firstPresentIn(json, kStatusKeys));
  p.memberLevel = readIntAt(json, {"member_level", "vip_level", "level"});
  p.validFromAt =
      parseDateTime(firstPresent(json, {"valid_from_at", "valid_from", "started_at", "start_at"}));
  p.validUntilAt = parseDateTime(firstPresentIn(json, kValidUntilKeys));
  p.deviceProfiles = readDevices(firstPresent(json, {"devices", "device_profiles_json", "device_profiles"}));
  return p;
}

Json ApiUserProfile::toJson() const {
  Json devices = Json::array();
  for (const auto& d : deviceProfiles) devices.push_back(d.toJson());
  Json out = Json::object();
  out["username"] = username;
  out["uid"] = uid;
  out["status"] = status;
  out["member_level"] = memberLevel;
  // Absent dates are written as null, and devices go under device_profiles, which fromJson
  // accepts.
  out["valid_from_at"] = dateToJson(validFromAt);
  out["valid_until_at"] = dateToJson(validUntilAt);
  out["device_profiles"] = std::move(devices);
  return out;
}

// ---- AuthSession ----

AuthSession AuthSession::fromJson(const Json& json) {
  AuthSession s;
  s.username = readText(member(json, "username"));
  s.password = readText(member(json, "password"));
  s.accessToken = readText(member(json, "access_token"));
  s.deviceId = readText(member(json, "device_id"));
  s.expiresAt = parseDateTime(member(json, "expires_at"));
  s.lastHeartbeatAt = parseDateTime(member(json, "last_heartbeat_at"));
  s.serverTime = parseDateTime(member(json, "server_time"));
  const Json* user = member(json, "user");
  // A missing or non-object user is read from an empty object, so the profile takes fromJson's
  // defaults instead of failing.
  s.user = ApiUserProfile::fromJson(user != nullptr && user->is_object() ? *user : Json::object());
  s.deviceLimitExceeded = readBool(member(json, "device_limit_exceeded"));
  s.deviceLimitMessages = collectMessages({member(json, "device_limit_messages")});
  return s;
}

Json AuthSession::toJson() const {
  Json out = Json::object();
  out["username"] = username;
  out["password"] = password;
  out["access_token"] = accessToken;
  out["device_id"] = deviceId;
  out["expires_at"] = dateToJson(expiresAt);
  out["last_heartbeat_at"] = dateToJson(lastHeartbeatAt);
  out["server_time"] = dateToJson(serverTime);
  out["user"] = user.toJson();
  out["device_limit_exceeded"] = deviceLimitExceeded;
  // The messages are written only as an object, so a stored session always reads back an object
  // here.
  out["device_limit_messages"] = deviceLimitMessages.is_object() ? deviceLimitMessages : Json::object();
  return out;
}

AuthSession AuthSession::copyWith(const Changes& c) const {
  // Only the fields set in Changes are replaced. Username, password, token and expiry always carry
  // over from this session.
  AuthSession s = *this;
  if (c.deviceId) s.deviceId = *c.deviceId;
  if (c.user) s.user = *c.user;
  if (c.lastHeartbeatAt) s.lastHeartbeatAt = *c.lastHeartbeatAt;
  if (c.serverTime) s.serverTime = *c.serverTime;
  if (c.deviceLimitExceeded) s.deviceLimitExceeded = *c.deviceLimitExceeded;
  if (c.deviceLimitMessages) s.deviceLimitMessages = *c.deviceLimitMessages;
  return s;
}

// ---- DeviceLimitExceededException ----

DeviceLimitExceededException::DeviceLimitExceededException(std::int64_t deviceCount, Json messages)
    : ApiError("超出设备数量限制"), _deviceCount(deviceCount), _messages(std::move(messages)) {
  // A non-object map is replaced by an empty one, so messageFor's lookups always run on an object.
  if (!_messages.is_object()) _messages = Json::object();
}

std::string DeviceLimitExceededException::messageFor(std::string_view localeTag) const {
  auto nonBlank = [this](const std::string& tag) -> std::optional<std::string> {
    const Json* v = member(_messages, tag);
    if (v == nullptr) return std::nullopt;
    std::string text = readText(v);
    if (trim(text).empty()) return std::nullopt;
    return text;
  };
  // The order is the normalized requested tag, then zh-CN, then any tag in the map's iteration
  // order, and finally the fixed text. Entries that are blank after trimming are passed over at
  // every step.
  if (const std::string tag = normalizeLocaleTag(localeTag); !tag.empty())
    if (auto m = nonBlank(tag)) return *m;
  if (auto m = nonBlank("zh-CN")) return *m;
  for (const auto& [tag, _] : _messages.items())
    if (auto m = nonBlank(tag)) return *m;
  return "超出设备数量限制";
}

// ---- user shapes ----

namespace user_shape {

bool isUserLike(const Json& obj) {
  static constexpr std::array<std::string_view, 17> keys = {
      "valid_until_at",  "valid_until",  "expire_time", "expiration_time", "expires_at",
      "expire_at",       "expired_at",   "status",      "user_status",     "account_status",
      "state",           "member_level", "vip_level",   "level",           "device_profiles_json",
      "device_profiles", "devices"};
  if (!obj.is_object()) return false;
  // Only the presence of a key counts, so a key whose value is null still makes the object
  // user-like.
  for (auto k : keys)
    if (obj.contains(std::string(k))) return true;
  return false;
}

const Json* firstUserLike(const Json& value) {
  // The search is depth-first: an object is tested before its members, and array items in order,
  // so the outermost match on the first branch is returned.
  if (value.is_object()) {
    if (isUserLike(value)) return &value;
    for (const auto& [_, v] : value.items())
      if (const Json* found = firstUserLike(v)) return found;
  } else if (value.is_array()) {
    for (const auto& v : value)
      if (const Json* found = firstUserLike(v)) return found;
  }
  return nullptr;
}

const Json* embeddedUserObject(const Json& obj) {
  static constexpr std::array<std::string_view, 12> keys = {
      "user",         "profile",           "account",      "member",
      "user_info",    "profile_info",      "account_info", "member_info",
      "subscription", "subscription_info", "vip",          "vip_info"};
  // Keys are tried in the listed order, and a key whose value is not an object is passed over.
  for (auto k : keys)
    if (const Json* v = member(obj, k); v != nullptr && v->is_object()) return v;
  return nullptr;
}

Json userPayload(const Json& obj) {
  // For {"user": {"info": {"status": 1}}}, the embedded object is user, which has no user key
  // itself, so the search returns info. With no embedded object the whole answer is searched, and
  // with no match the result is an empty object.
  if (const Json* embedded = embeddedUserObject(obj)) {
    const Json* inner = firstUserLike(*embedded);
    return inner != nullptr ? *inner : *embedded;
  }
  const Json* found = firstUserLike(obj);
  return found != nullptr ? *found : Json::object();
}

const Json* primaryUserObject(const Json& obj) {
  // Unlike userPayload, this returns the embedded object itself, not the user-like object inside
  // it.
  if (const Json* embedded = embeddedUserObject(obj)) return embedded;
  return firstUserLike(obj);
}

}  // namespace user_shape
}  // namespace miraxo::api
