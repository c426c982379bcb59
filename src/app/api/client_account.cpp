// Sign-in, registration, heartbeat, password change and device removal.
#include <sodium.h>

#include <array>

#include "app/api/answer_shape.h"
#include "app/api/api_log.h"
#include "app/api/external_api_client.h"
#include "app/async/scheduler.h"
#include "app/platform/secret_protector.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "common/iso_time.h"
#include "common/json_bounded.h"
#include "common/text.h"

namespace miraxo::api {
namespace keys = prefs::keys;
using namespace user_shape;

namespace {

// The three places of localized device-limit messages in each object, in order.
Json collectLimitMessages(std::initializer_list<const Json*> objects) {
  // Each object is searched under each of the three keys, in the order given. How the found maps
  // are combined, and which one wins, is up to collectMessagesFrom.
  return collectMessagesFrom(objects, {"messages", "message_i18n", "device_limit_messages"});
}

// The value of the first object in `objects` that has `key` present.
const Json* firstPresentIn(std::initializer_list<const Json*> objects, std::string_view key) {
  // Objects are tried in the order given, and a null pointer is skipped. The first object for
  // which isPresent reports the key supplies the value, so with {&data, &answer} a key found in
  // data hides the same key in the answer.
  for (const Json* obj : objects)
    if (obj != nullptr && isPresent(*obj, key)) return member(*obj, key);
  return nullptr;
}

// This is the same search over several keys of one object. The first key in list order that is
// present wins, so an object holding both "status" and "state" yields "status" when the list is
// {"status", "state"}.
const Json* firstPresentOfKeys(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (isPresent(obj, k)) return member(obj, k);
  return nullptr;
}

// The first object, depth first, that has any of `keys`.
const Json* firstObjectWithAny(const Json& value, std::initializer_list<std::string_view> keys) {
  // Every key is checked on the object itself before any child is visited, so an outer object with
  // "state" beats a nested object with "status". This test uses contains rather than isPresent, so
  // a member holding null still matches here.
  if (value.is_object()) {
    for (auto k : keys)
      if (value.contains(std::string(k))) return &value;
    // Children are visited in the JSON library's iteration order, and array elements in index
    // order.
    for (const auto& [_, v] : value.items())
      if (const Json* found = firstObjectWithAny(v, keys)) return found;
  } else if (value.is_array()) {
    for (const auto& v : value)
      if (const Json* found = firstObjectWithAny(v, keys)) return found;
  }
  return nullptr;
}

// The member names of an object, used only in log records. A non-object gives an empty array.
Json keysOf(const Json& obj) {
  Json names = Json::array();
  if (obj.is_object())
    for (const auto& [k, _] : obj.items()) names.push_back(k);
  return names;
}

// A copy of the first present value for the keys, or JSON null when none is present. It feeds the
// raw candidate fields of the heartbeat log.
Json firstPresentRaw(const Json& obj, std::initializer_list<std::string_view> keys) {
  const Json* v = firstPresentOfKeys(obj, keys);
  return v != nullptr ? *v : Json(nullptr);
}

}  // namespace

// Returns the stored id when it is not blank. Otherwise it makes a new one: "windows-" followed by
// 12 lowercase hex digits from 6 random bytes. For example, bytes 3f a0 01 00 ff 7c give
// "windows-3fa00100ff7c". The new id is then saved, so later sign-ins send the same id.
std::string ExternalApiClient::deviceId() {
  try {
    // Only the blank check trims the text. The stored text itself is returned unchanged.
    if (auto stored = _store().getText(keys::kApiDeviceId); stored && !trim(*stored).empty()) return *stored;
  } catch (...) {
    // An unreadable store is treated like a first start.
  }
  // sodium_init returns 0 or 1 on success (1 when already initialised) and a negative value on
  // failure. Calling it on every first start is therefore harmless.
  if (sodium_init() < 0) throw ApiError("安全随机数不可用");
  std::array<unsigned char, 6> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string id = "windows-";
  for (unsigned char b : bytes) {
    // The high nibble goes first, so the byte 0x3f becomes "3f".
    id.push_back(hex[b >> 4]);
    id.push_back(hex[b & 0x0f]);
  }
  // A failed save is ignored and the id is still returned. In that case the next call that finds
  // no stored id generates a different one.
  try {
    _store().setText(keys::kApiDeviceId, id);
  } catch (...) {
  }
  return id;
}

// Builds the shared body of login and register: the credentials, the same device id under three
// member names, and host and OS facts taken from _device.
Json ExternalApiClient::_deviceMembers(const std::string& username, const std::string& password) {
  const std::string id = deviceId();
  Json payload = Json::object();
  payload["username"] = username;
  payload["password"] = password;
  payload["device_id"] = id;
  payload["hardware_unique_id"] = id;
  payload["hardware_id"] = id;
  payload["device_name"] = _device.hostName;
  payload["system"] = "windows " + _device.osVersion;
  payload["device_model"] = "windows";
  payload["system_version"] = _device.osVersion;
  payload["machine_name"] = _device.hostName;
  return payload;
}

// Serialises with toJson and then replaces the password member. It stores the protected form, or
// an empty string when the password is empty or protection throws.
void ExternalApiClient::_saveSession(const AuthSession& session) {
  Json json = session.toJson();
  std::string stored;
  if (!session.password.empty()) {
    try {
      stored = _secrets->protect(session.password);
    } catch (const std::exception& e) {
      // Never fall back to clear text: the password is then not kept, and
      // an expired token needs a manual sign-in.
      logWarn("auth.session.password_not_protected", Json{{"error", std::string(e.what())}});
    }
  }
  // This overwrites whatever toJson wrote under "password", so the clear text from the session is
  // not written to the store by this method.
  json["password"] = stored;
  // A failing setText propagates out of the calling operation (login, heartbeat, password change),
  // even though the server has already answered.
  _store().setText(keys::kApiAuthSession, json.dump());
}

// Any failure yields nullopt, so a damaged entry behaves like no saved session. This covers a
// missing key, text that isn't an object, errors from fromJson, and an unprotect that throws.
std::optional<AuthSession> ExternalApiClient::loadCachedSession() {
  try {
    const auto text = _store().getText(keys::kApiAuthSession);
    if (!text) return std::nullopt;
    const Json json = parseJsonBounded(*text);
    if (!json.is_object()) return std::nullopt;
    AuthSession session = AuthSession::fromJson(json);
    // The stored value is whatever _saveSession wrote: protected text or an empty string.
    session.password = _secrets->unprotect(session.password);
    return session;
  } catch (...) {
    return std::nullopt;
  }
}

void ExternalApiClient::logout() {
  // Only the session key goes. The device id and the content caches remain.
  _store().remove(keys::kApiAuthSession);
}

// data is the answer's data object, or an empty one. payload is userPayload(data). embedded is the
// first of user, profile or account that is an object, falling back to payload. The merge order
// data, payload, embedded lets the most specific object win. For example, a "status" inside
// data.user beats one set directly in data.
AuthSession ExternalApiClient::_sessionFromAnswer(const Json& answer, const std::string& username,
                                                  const std::string& password) {
  const Json empty = Json::object();
  const Json& data = dataObject(answer, empty);
  const Json payload = userPayload(data);
  const Json* embedded = nullptr;
  for (auto k : {"user", "profile", "account"})
    if (const Json* v = member(data, k); v != nullptr && v->is_object()) {
      embedded = v;
      break;
    }
  if (embedded == nullptr) embedded = &payload;

  Json merged = mergeObjects({&data, &payload, embedded});
  // A username found only in data is replaced by the name typed at sign-in. Only the embedded or
  // payload object can supply a different profile name.
  if (const Json* name = firstPresentIn({embedded, &payload}, "username"))
    merged["username"] = *name;
  else
    merged["username"] = username;

  AuthSession session;
  // The session's own username is always the typed one, even when the profile name differs.
  session.username = username;
  session.password = password;
  session.accessToken = readText(member(data, "access_token"));
  // A missing or empty token fails sign-in and registration before anything is saved.
  if (session.accessToken.empty()) throw ApiError("接口未返回 access_token");
  session.deviceId = deviceId();
  session.user = ApiUserProfile::fromJson(merged);
  // The flag is set when either the answer or its data object reports it.
  session.deviceLimitExceeded =
      readBool(member(answer, "device_limit_exceeded")) || readBool(member(data, "device_limit_exceeded"));
  session.deviceLimitMessages = collectLimitMessages({&answer, &data});
  session.expiresAt = parseDateTime(member(data, "expires_at"));
  session.lastHeartbeatAt = parseDateTime(member(data, "last_heartbeat_at"));
  // The server time is the first date-time that findFirstDateTime finds anywhere in the answer,
  // not a named member.
  session.serverTime = findFirstDateTime(answer);
  return session;
}

QCoro::Task<AuthSession> ExternalApiClient::login(std::string username, std::string password) {
  // A strong reference keeps the client alive while the coroutine is suspended. Every coroutine
  // method here begins this way.
  auto self = shared_from_this();
  const Json answer =
      co_await _postEncrypted("/api/user/auth/login", _deviceMembers(username, password), true);
  const Json empty = Json::object();
  const Json& data = dataObject(answer, empty);
  // The device-limit check runs before the failure check. An answer that is both a failure and
  // over the limit therefore raises DeviceLimitExceededException, carrying the localized messages,
  // rather than a plain ApiError.
  if (readBool(member(data, "device_limit_exceeded")) || readBool(member(answer, "device_limit_exceeded"))) {
    Json messages = collectLimitMessages({&data, &answer});
    // The count is taken from data when present there, otherwise from the answer.
    const std::int64_t count = isPresent(data, "device_count") ? readInt(member(data, "device_count"))
                                                               : readInt(member(answer, "device_count"));
    throw DeviceLimitExceededException(count, std::move(messages));
  }
  if (isBusinessFailure(answer)) throw ApiError(readText(member(answer, "message"), "登录失败"));
  AuthSession session = _sessionFromAnswer(answer, username, password);
  // Only a successful sign-in reaches this save, so a failed attempt leaves the previously saved
  // session in place.
  _saveSession(session);
  co_return session;
}

QCoro::Task<AuthSession> ExternalApiClient::registerAccount(std::string username, std::string password,
                                                            std::vector<ApiRegion> regions) {
  auto self = shared_from_this();
  Json payload = _deviceMembers(username, password);
  // The first region's id is sent. An empty list sends id 1.
  payload["region_id"] = regions.empty() ? std::int64_t{1} : regions.front().id;
  const Json answer = co_await _postEncrypted("/api/user/auth/register", std::move(payload));
  // The register answer goes straight to _sessionFromAnswer, so an answer without access_token
  // fails here with that method's error.
  AuthSession session = _sessionFromAnswer(answer, username, password);
  _saveSession(session);
  co_return session;
}

// Sends the token and device id, then derives the refreshed status, profile, times and device
// flags from the answer. It saves the updated session and returns it with those values.
QCoro::Task<HeartbeatResult> ExternalApiClient::heartbeat(AuthSession session, bool retryOnAuthFailure) {
  auto self = shared_from_this();
  static constexpr const char* kPath = "/api/user/heartbeat";
  Json request = Json::object();
  request["access_token"] = session.accessToken;
  request["device_id"] = session.deviceId;
  const Json answer = co_await _postEncrypted(kPath, std::move(request), true);
  // The failover address lists are updated from every answer, failures included, before the answer
  // is examined.
  _urls->updateFromServerResponse(answer);

  const Json empty = Json::object();
  const Json& data = dataObject(answer, empty);
  logInfo(
      "heartbeat.tick.response_decrypted",
      Json{{"username", session.username},
           {"path", kPath},
           {"active_base_url", _urls->activeBaseUrl()},
           {"response", answer},
           {"response_contains_session_id", answer.contains("session_id") || data.contains("session_id")}});

  // A failure message is searched for token markers. For example, "Token expired" lowers to "token
  // expired" and matches. With retry allowed, the method signs in again using the password held in
  // the session and repeats the heartbeat once with retry off. A second token failure therefore
  // throws instead of looping.
  if (isBusinessFailure(answer)) {
    const std::string message = readText(member(answer, "message"), "心跳失败");
    // toLowerAscii folds only ASCII letters; the Chinese markers are matched as they are.
    const std::string lower = toLowerAscii(message);
    bool tokenProblem = false;
    for (const char* marker : {"access_token", "token", "expired", "过期", "无效"})
      if (lower.find(marker) != std::string::npos) tokenProblem = true;
    if (!retryOnAuthFailure || !tokenProblem) throw ApiError(message);
    logWarn("heartbeat.token.refresh", Json{{"username", session.username}, {"reason", message}});
    AuthSession renewed = co_await login(session.username, session.password);
    // The renewed session keeps the device id that the caller's session carried.
    AuthSession::Changes keepDevice;
    keepDevice.deviceId = session.deviceId;
    co_return co_await heartbeat(renewed.copyWith(keepDevice), false);
  }

  // There are three views of the user: payload from data, primary from primaryUserObject(data),
  // and responseUser from the whole answer.
  const Json payload = userPayload(data);
  const Json* primaryPtr = primaryUserObject(data);
  const Json primary = primaryPtr != nullptr ? *primaryPtr : Json::object();
  const Json responseUser = userPayload(answer);

  // Status: the named members in the primary, payload and data objects and
  // the answer, else the first object anywhere that has one of them.
  const std::initializer_list<std::string_view> statusKeys = {"status", "user_status", "state",
                                                              "account_status"};
  const std::string current = session.user.status;
  std::string status = current;
  // The first object in the order primary, payload, data, answer that has any status key decides.
  // readText falls back to the current status when that value can't be read as text.
  for (const Json* obj : {&primary, &payload, &data, &answer}) {
    if (const Json* v = firstPresentOfKeys(*obj, statusKeys)) {
      status = readText(v, current);
      break;
    }
  }
  // The deep search over the whole answer runs only when the named search gave empty text. If it
  // finds nothing, the current status stays.
  if (status.empty()) {
    status = current;
    if (const Json* obj = firstObjectWithAny(answer, statusKeys))
      status = readText(firstPresentOfKeys(*obj, statusKeys), current);
  }
  status = normalizeStatus(status);

  const Json currentJson = session.user.toJson();
  // Later objects win, so members from the primary user object override everything else. Members
  // absent everywhere keep the values of the current profile.
  Json merged = mergeObjects({&currentJson, &responseUser, &data, &payload, &primary});
  if (const Json* name = firstPresentIn({&primary, &payload, &responseUser}, "username"))
    merged["username"] = *name;
  else
    merged["username"] = session.user.username;
  // The resolved status overrides any status member the merge picked up.
  merged["status"] = status;
  const ApiUserProfile profile = ApiUserProfile::fromJson(merged);

  // When the answer holds no date-time, the client's own estimate of server time is used.
  const TimePoint serverTime = findFirstDateTime(answer).value_or(_serverNow());
  // The last heartbeat comes from data, then from the answer, then falls back to the server time.
  // It is therefore always set after a successful heartbeat.
  std::optional<TimePoint> lastHeartbeat = parseDateTime(member(data, "last_heartbeat_at"));
  if (!lastHeartbeat) lastHeartbeat = parseDateTime(member(answer, "last_heartbeat_at"));
  if (!lastHeartbeat) lastHeartbeat = serverTime;

  bool limit = false;
  bool removed = false;
  // Each flag is ORed across all five objects, so a true value in any one of them sets it.
  for (const Json* obj : {&answer, &data, &payload, &primary, &responseUser}) {
    limit = limit || readBool(member(*obj, "device_limit_exceeded"));
    removed = removed || readBool(member(*obj, "device_removed"));
  }
  Json messages = collectLimitMessages({&answer, &data, &payload, &primary, &responseUser});
  // Messages are kept only while the limit is reported. If the limit is reported but no messages
  // are found, the previous session's messages carry over.
  if (!limit)
    messages = Json::object();
  else if (messages.empty())
    messages = session.deviceLimitMessages;

  AuthSession::Changes changes;
  changes.user = profile;
  changes.lastHeartbeatAt = lastHeartbeat;
  // The outer optional marks the member as changed and the inner one holds the new value. Without
  // the wrapper, copyWith would keep the old server time.
  changes.serverTime = std::optional<TimePoint>(serverTime);
  changes.deviceLimitExceeded = limit;
  changes.deviceLimitMessages = messages;
  const AuthSession updated = session.copyWith(changes);
  // The save happens before logging and returning, so a later loadCachedSession sees the refreshed
  // profile.
  _saveSession(updated);

  const std::initializer_list<std::string_view> rawStatusKeys = {"status", "user_status", "state",
                                                                 "account_status", "member_status"};
  const std::initializer_list<std::string_view> validUntilKeys = {
      "valid_until_at",    "valid_until", "expire_time", "expiration_time", "member_expire_at",
      "member_expired_at", "expires_at",  "expire_at",   "expired_at",      "end_at"};
  // A diagnostic snapshot that records which member names each view held and the raw status and
  // expiry candidates. It helps trace where a resolved value came from.
  logInfo("heartbeat.tick.user_snapshot",
          Json{{"username", updated.username},
               {"response_keys", keysOf(answer)},
               {"data_keys", keysOf(data)},
               {"payload_keys", keysOf(payload)},
               {"raw_user_keys", keysOf(primary)},
               {"response_user_keys", keysOf(responseUser)},
               {"resolved", Json{{"status", profile.status},
                                 {"member_level", profile.memberLevel},
                                 {"valid_from_at", dateToJson(profile.validFromAt)},
                                 {"valid_until_at", dateToJson(profile.validUntilAt)},
                                 {"last_heartbeat_at", dateToJson(lastHeartbeat)},
                                 {"server_time", formatIsoLocal(serverTime)},
                                 {"device_profiles_count", profile.deviceProfiles.size()}}},
               {"raw_status_candidates", Json{{"raw_user", firstPresentRaw(primary, rawStatusKeys)},
                                              {"payload", firstPresentRaw(payload, rawStatusKeys)},
                                              {"data", firstPresentRaw(data, rawStatusKeys)},
                                              {"response", firstPresentRaw(answer, rawStatusKeys)}}},
               {"raw_time_candidates", Json{{"raw_user", firstPresentRaw(primary, validUntilKeys)},
                                            {"payload", firstPresentRaw(payload, validUntilKeys)},
                                            {"data", firstPresentRaw(data, validUntilKeys)},
                                            {"response", firstPresentRaw(answer, validUntilKeys)}}}});

  HeartbeatResult result;
  result.session = updated;
  result.status = status;
  // syncedAt and serverTime are the same instant.
  result.syncedAt = serverTime;
  result.lastHeartbeatAt = lastHeartbeat;
  result.serverTime = serverTime;
  result.deviceLimitExceeded = limit;
  result.deviceRemoved = removed;
  co_return result;
}

QCoro::Task<AuthSession> ExternalApiClient::changePassword(std::string oldPassword, std::string newPassword,
                                                           AuthSession session) {
  auto self = shared_from_this();
  Json request = Json::object();
  request["access_token"] = session.accessToken;
  request["old_password"] = oldPassword;
  request["new_password"] = newPassword;
  // The id is this install's stored device id, not session.deviceId.
  request["device_id"] = deviceId();
  const Json answer = co_await _postEncrypted("/api/user/auth/change-password", std::move(request));

  const Json empty = Json::object();
  const Json& data = dataObject(answer, empty);
  const Json payload = userPayload(data);
  Json embedded = Json::object();
  for (auto k : {"user", "profile", "account"})
    if (const Json* v = member(data, k); v != nullptr && v->is_object()) {
      embedded = *v;
      break;
    }
  ApiUserProfile profile = session.user;
  // When data, payload and embedded are all empty, the profile is left exactly as the session had
  // it.
  if (!embedded.empty() || !payload.empty() || !data.empty()) {
    const Json currentJson = session.user.toJson();
    // The current profile comes first here, so the server's members update it rather than replace
    // it.
    Json merged = mergeObjects({&currentJson, &data, &payload, &embedded});
    if (const Json* name = firstPresentIn({&embedded, &payload}, "username"))
      merged["username"] = *name;
    else
      merged["username"] = session.user.username;
    profile = ApiUserProfile::fromJson(merged);
  }

  AuthSession updated = session;
  // The new password is kept, so later token renewals in heartbeat sign in with it.
  updated.password = newPassword;
  // The token is replaced only when data carries one; otherwise the old token remains.
  if (isPresent(data, "access_token")) updated.accessToken = readText(member(data, "access_token"));
  // Each date updates only when it parses, so absent dates keep their old values.
  if (auto v = parseDateTime(member(data, "expires_at"))) updated.expiresAt = v;
  if (auto v = parseDateTime(member(data, "last_heartbeat_at"))) updated.lastHeartbeatAt = v;
  if (auto v = findFirstDateTime(answer)) updated.serverTime = v;
  updated.user = profile;
  // Any device-limit state is cleared after a successful change.
  updated.deviceLimitExceeded = false;
  updated.deviceLimitMessages = Json::object();
  _saveSession(updated);
  co_return updated;
}

QCoro::Task<void> ExternalApiClient::removeDevice(std::string deviceIdToRemove, std::string hardwareUniqueId,
                                                  AuthSession session) {
  auto self = shared_from_this();
  Json request = Json::object();
  request["access_token"] = session.accessToken;
  request["device_id"] = deviceIdToRemove;
  request["hardware_unique_id"] = hardwareUniqueId;
  // The answer is not read; success means only that _postEncrypted did not throw. The saved
  // session is not touched.
  co_await _postEncrypted("/api/user/devices/remove", std::move(request));
}

}  // namespace miraxo::api
