/*
 * Provides the shared pieces of the encrypted API: answer envelopes stamped with the offset-aware
 * server time, resolution of access_token into a Caller, the account status and device limit the
 * client sees, the user object of sign-in answers, and typed readers for payload members. Readers
 * and authenticate report problems by throwing ApiError. The failover lists are read from the
 * store once, then served from a cache that only setFailoverLists updates, both under one mutex.
 * encryptedEndpoints gathers the three handler groups into one map keyed by path.
 */
#include "devserver/backend.h"

namespace miraxo::devserver {

Json Backend::success(Json data) const {
  Json out = Json::object();
  out["ok"] = true;
  out["message"] = "ok";
  out["server_time"] = isoUtcText(clock.now());
  out["data"] = std::move(data);
  return out;
}

Json Backend::failure(const std::string& message) const {
  Json out = Json::object();
  out["ok"] = false;
  out["message"] = message;
  out["server_time"] = isoUtcText(clock.now());
  return out;
}

// Checks run in order: missing or null token, non-string or empty token, unknown token, expiry,
// then a user that no longer exists. A token whose expiresAt equals now already counts as expired.
Caller authenticate(Backend& backend, const Json& payload) {
  const auto it = payload.find("access_token");
  if (it == payload.end() || it->is_null()) throw ApiError("缺少 access_token，请先登录");
  if (!it->is_string() || it->get_ref<const std::string&>().empty())
    throw ApiError("access_token 无效，请重新登录");
  auto token = backend.store.token(it->get<std::string>());
  if (!token) throw ApiError("access_token 无效，请重新登录");
  if (token->expiresAt <= backend.clock.now()) throw ApiError("access_token 已过期，请重新登录");
  auto user = backend.store.userById(token->userId);
  if (!user) throw ApiError("access_token 无效，请重新登录");
  return {std::move(*user), std::move(*token)};
}

// A ban outranks expiry; a user whose validUntil equals now is already "expired", and "1" means
// active.
std::string accountStatus(const User& user, std::int64_t now) {
  if (user.status == "banned") return "banned";
  if (user.validUntil <= now) return "expired";
  return "1";
}

// Levels 0, 1 and 2 allow 1, 2 and 3 devices; level 3 and any value outside 0..2 allow 5.
int deviceLimitFor(int memberLevel) {
  switch (memberLevel) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 3;
    default:
      return 5;
  }
}

// The first call loads and caches the stored text; text that does not parse, or is not an object,
// caches an empty object. Later edits made to the store directly are not seen by this Backend.
Json Backend::failoverLists() {
  std::lock_guard lock(_listsMutex);
  if (!_lists) {
    const auto stored = store.setting("failover_lists");
    auto parsed = stored ? Json::parse(*stored, nullptr, false) : Json::object();
    _lists = parsed.is_object() ? parsed : Json::object();
  }
  return *_lists;
}

// Writes the store first, so a failing write throws before the cache changes.
void Backend::setFailoverLists(const Json& lists) {
  std::lock_guard lock(_listsMutex);
  store.setSetting("failover_lists", lists.dump());
  _lists = lists;
}

Json userJson(Backend& backend, const User& user) {
  return userJson(backend, user, backend.store.devices(user.id));
}

// Takes the device list from the caller, so handlers that already loaded it avoid a second store
// read; status is computed against the offset-aware clock.
Json userJson(Backend& backend, const User& user, const std::vector<Device>& deviceList) {
  Json devices = Json::array();
  for (const auto& d : deviceList) {
    Json j = Json::object();
    j["device_id"] = d.deviceId;
    j["machine_name"] = d.machineName;
    j["device_system"] = d.system;
    j["hardware_unique_id"] = d.hardwareId;
    j["first_login_at"] = isoUtc(d.firstLoginAt);
    j["last_login_at"] = isoUtc(d.lastLoginAt);
    j["last_seen_at"] = isoUtc(d.lastSeenAt);
    devices.push_back(std::move(j));
  }
  Json u = Json::object();
  u["username"] = user.username;
  u["uid"] = user.uid;
  u["status"] = accountStatus(user, backend.clock.now());
  u["member_level"] = user.memberLevel;
  u["valid_from_at"] = isoUtc(user.validFrom);
  u["valid_until_at"] = isoUtc(user.validUntil);
  u["device_limit"] = deviceLimitFor(user.memberLevel);
  u["devices"] = std::move(devices);
  return u;
}

// For 2 devices and a limit of 2, the English text reads "signed in on 2 devices, the limit of its
// membership level (2)".
Json deviceLimitMessages(int deviceCount, int limit) {
  const auto n = std::to_string(deviceCount);
  const auto m = std::to_string(limit);
  Json out = Json::object();
  out["zh-CN"] = "当前账号已在 " + n + " 台设备上登录，已达到会员等级允许的上限（" + m +
                 " 台）。请先在其他设备上退出或移除设备。";
  out["zh-TW"] = "目前帳號已在 " + n + " 台裝置上登入，已達到會員等級允許的上限（" + m +
                 " 台）。請先在其他裝置上登出或移除裝置。";
  out["en"] = "This account is signed in on " + n + " devices, the limit of its membership level (" + m +
              "). Sign out or remove a device first.";
  out["ru"] = "Аккаунт уже используется на " + n + " устройствах — это предел для вашего уровня (" + m +
              "). Выйдите на другом устройстве или удалите его.";
  return out;
}

std::string requireText(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  // A null member is treated like a missing key.
  if (it == payload.end() || it->is_null()) throw ApiError(std::string("参数错误：缺少 ") + key);
  if (!it->is_string()) throw ApiError(std::string("参数错误：") + key + " 必须是字符串");
  return it->get<std::string>();
}

std::optional<std::string> optionalText(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ApiError(std::string("参数错误：") + key + " 必须是字符串");
  return it->get<std::string>();
}

std::optional<std::int64_t> optionalInt(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // Accepts floats that hold whole numbers: 20.0 yields 20, while 20.5 or a string is rejected;
  // the ±9e15 bounds keep values in the range where doubles still represent every integer exactly.
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (v == static_cast<double>(static_cast<std::int64_t>(v)) && v > -9e15 && v < 9e15) {
      return static_cast<std::int64_t>(v);
    }
  }
  throw ApiError(std::string("参数错误：") + key + " 必须是整数");
}

std::string requireNonBlank(const Json& payload, const char* key, long maxChars) {
  auto text = requireText(payload, key);
  // Only space, tab, CR and LF count as blank here.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw ApiError(std::string("参数错误：") + key + " 不能为空");
  }
  // Length is counted in code points, not bytes: 4000 Chinese characters take 12000 bytes yet pass
  // a maxChars of 4000. A negative count marks invalid UTF-8.
  const long length = utf8Length(text);
  if (length < 0) throw ApiError(std::string("参数错误：") + key + " 不是有效的 UTF-8 文本");
  if (length > maxChars) throw ApiError(std::string("参数错误：") + key + " 过长");
  return text;
}

// Each group adds its own paths to the same map.
std::map<std::string, ApiHandler> encryptedEndpoints() {
  std::map<std::string, ApiHandler> out;
  addAccountEndpoints(out);
  addRegionEndpoints(out);
  addContentEndpoints(out);
  return out;
}

}  // namespace miraxo::devserver
