// Sign-in, registration, password change, heartbeat and device removal.
#include <algorithm>
#include <cctype>

#include "devserver/backend.h"

namespace miraxo::devserver {

namespace {

// Hours of membership credited to the inviter after each registration that names a valid invite
// code.
constexpr int kInviteRewardHours = 24;
// New accounts are valid for 24 hours from registration.
constexpr std::int64_t kTrialSeconds = 24 * 3600;
// Minimum seconds between stored last-seen updates for one device.
constexpr std::int64_t kTouchGrainSeconds = 30;

// Parses the device part of a request: device_id is required (non-blank, at most 128), and
// everything else is optional text.
Device readDevice(const Json& p) {
  Device d;
  d.deviceId = requireNonBlank(p, "device_id", 128);
  d.hardwareId = optionalText(p, "hardware_unique_id").value_or("");
  const auto hardwareId = optionalText(p, "hardware_id");
  // hardware_unique_id wins; hardware_id is used only when the first is missing or empty.
  if (d.hardwareId.empty() && hardwareId) d.hardwareId = *hardwareId;
  const auto machine = optionalText(p, "machine_name");
  const auto deviceName = optionalText(p, "device_name");
  // machine_name wins over device_name; when neither is given, the name is empty.
  d.machineName = machine.value_or(deviceName.value_or(""));
  d.system = optionalText(p, "system").value_or("");
  // Typed but unused members are still checked so bad clients are noticed.
  optionalText(p, "device_model");
  optionalText(p, "system_version");
  // Each stored field must have a non-negative utf8Length and at most 512 bytes, or the request is
  // refused.
  for (auto* s : {&d.hardwareId, &d.machineName, &d.system}) {
    if (utf8Length(*s) < 0 || s->size() > 512) throw ApiError("参数错误：设备信息无效");
  }
  return d;
}

void checkUsername(const std::string& name) {
  // Bytes are counted, e.g. alice_01 passes, while ab (too short) and a b (space) fail.
  const bool ok =
      name.size() >= 3 && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '@' || c == '-';
      });
  if (!ok) throw ApiError("用户名需为 3 到 32 位字母、数字或 _ . @ -");
}

void checkPassword(const std::string& password) {
  // Length is in characters as counted by utf8Length, so a six-character non-ASCII password passes
  // even though it has more bytes.
  const long length = utf8Length(password);
  if (length < 6 || length > 64) throw ApiError("密码长度需为 6 到 64 位");
}

std::string issueToken(Backend& b, std::int64_t userId, const std::string& deviceId,
                       std::int64_t& expiresAt) {
  // Stores the token with its owner, device and expiry, and hands the expiry back through
  // expiresAt for the answer.
  const auto token = randomHex(32);
  expiresAt = b.clock.now() + b.tokenTtlSeconds;
  b.store.saveToken(token, {userId, deviceId, expiresAt});
  return token;
}

Json sessionAnswer(Backend& b, const User& user, const std::string& deviceId) {
  std::int64_t expiresAt = 0;
  const auto token = issueToken(b, user.id, deviceId, expiresAt);
  // The user is read again so the answer reflects changes just made, such as a recorded login; the
  // passed copy is only a fallback.
  const auto fresh = b.store.userById(user.id).value_or(user);
  Json data = Json::object();
  data["access_token"] = token;
  data["token_type"] = "Bearer";
  data["expires_at"] = isoUtc(expiresAt);
  // Sign-in answers always report the limit as not exceeded; the over-limit case is answered by
  // deviceLimitAnswer instead.
  data["device_limit_exceeded"] = false;
  data["user"] = userJson(b, fresh);
  return b.success(std::move(data));
}

/// Answer when a new device would exceed the limit; nullopt when it may sign in.
std::optional<Json> deviceLimitAnswer(Backend& b, const User& user, const std::string& deviceId) {
  const auto devices = b.store.devices(user.id);
  const int limit = deviceLimitFor(user.memberLevel);
  const bool known =
      std::any_of(devices.begin(), devices.end(), [&](const Device& d) { return d.deviceId == deviceId; });
  const int count = static_cast<int>(devices.size());
  // A device already on the account may sign in unless forceDeviceLimit is set. A new device needs
  // count below limit, e.g. with limit 3 and 3 devices a fourth is refused.
  if (!user.forceDeviceLimit && (known || count < limit)) return std::nullopt;
  Json answer = b.failure("超出设备数量限制");
  answer["device_limit_exceeded"] = true;
  Json data = Json::object();
  data["device_limit_exceeded"] = true;
  data["device_count"] = count;
  data["device_limit"] = limit;
  data["messages"] = deviceLimitMessages(count, limit);
  answer["data"] = std::move(data);
  return answer;
}

Json login(Backend& b, const Json& p, const RequestInfo&) {
  const auto username = requireNonBlank(p, "username", 64);
  const auto password = requireText(p, "password");
  const auto device = readDevice(p);
  auto user = b.store.userByName(username);
  // An unknown user and a wrong password give the same message.
  if (!user || !verifyPassword(user->passwordHash, password)) throw ApiError("用户名或密码错误");
  if (user->status == "banned") throw ApiError("账号已被禁用，请联系客服");
  if (auto limited = deviceLimitAnswer(b, *user, device.deviceId)) return *limited;
  b.store.recordLogin(user->id, device, b.clock.now());
  return sessionAnswer(b, *user, device.deviceId);
}

Json registerUser(Backend& b, const Json& p, const RequestInfo&) {
  const auto username = requireText(p, "username");
  const auto password = requireText(p, "password");
  checkUsername(username);
  checkPassword(password);
  const auto device = readDevice(p);
  optionalInt(p, "region_id");
  const auto inviteCode = optionalText(p, "invite_code");
  // The name is checked only after every input has passed validation.
  if (b.store.userByName(username)) throw ApiError("用户名已被注册");
  const auto now = b.clock.now();
  NewUser fresh;
  fresh.username = username;
  fresh.passwordHash = hashPassword(password);
  fresh.validFrom = now;
  fresh.validUntil = now + kTrialSeconds;
  fresh.createdAt = now;
  std::int64_t id = 0;
  try {
    id = b.store.createUser(fresh);
  } catch (const DbError&) {
    throw ApiError("用户名已被注册");  // lost a race with an identical registration
  }
  // The code is looked up first as a uid, then as a username. An unknown code is ignored, and a
  // code naming the new account itself earns nothing.
  if (inviteCode && !inviteCode->empty()) {
    auto inviter = b.store.userByUid(*inviteCode);
    if (!inviter) inviter = b.store.userByName(*inviteCode);
    if (inviter && inviter->id != id) {
      b.store.addInvitation(inviter->id, id, kInviteRewardHours, now);
      b.store.addMembershipHours(inviter->id, kInviteRewardHours, now);
    }
  }
  b.store.recordLogin(id, device, now);
  return sessionAnswer(b, *b.store.userById(id), device.deviceId);
}

Json changePassword(Backend& b, const Json& p, const RequestInfo&) {
  auto caller = authenticate(b, p);
  const auto oldPassword = requireText(p, "old_password");
  const auto newPassword = requireText(p, "new_password");
  // Without device_id the token's own device is used; an explicit empty value also falls back to
  // it when the session is issued.
  const auto deviceId = optionalText(p, "device_id").value_or(caller.token.deviceId);
  if (!verifyPassword(caller.user.passwordHash, oldPassword)) throw ApiError("原密码错误");
  checkPassword(newPassword);
  b.store.setPasswordHash(caller.user.id, hashPassword(newPassword));
  // Every other sign-in of the account ends with the old password.
  b.store.revokeTokens(caller.user.id);
  return sessionAnswer(b, caller.user, deviceId.empty() ? caller.token.deviceId : deviceId);
}

Json heartbeat(Backend& b, const Json& p, const RequestInfo&) {
  auto caller = authenticate(b, p);
  const auto deviceId = optionalText(p, "device_id").value_or(caller.token.deviceId);
  const auto now = b.clock.now();
  auto devices = b.store.devices(caller.user.id);
  const auto device =
      std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.deviceId == deviceId; });
  // A device missing from the account is reported through device_removed rather than as an error.
  const bool removed = device == devices.end();
  // Heartbeats are frequent; the last-seen time needs no finer grain than this.
  if (!removed && now - device->lastSeenAt >= kTouchGrainSeconds) {
    b.store.touchDevice(caller.user.id, deviceId, now);
    device->lastSeenAt = now;
  }

  const int limit = deviceLimitFor(caller.user.memberLevel);
  const int count = static_cast<int>(devices.size());
  // Here count may equal limit without exceeding it, which matches sign-in, where count below
  // limit admits a new device.
  const bool overLimit = caller.user.forceDeviceLimit || count > limit;

  Json data = Json::object();
  data["user"] = userJson(b, caller.user, devices);
  data["last_heartbeat_at"] = isoUtcText(now);
  data["device_removed"] = removed;
  data["device_limit_exceeded"] = overLimit;
  data["device_count"] = count;
  if (overLimit) data["messages"] = deviceLimitMessages(count, limit);
  // Every field of failoverLists is copied into the answer's data.
  const auto lists = b.failoverLists();
  for (const auto& [key, value] : lists.items()) data[key] = value;
  return b.success(std::move(data));
}

Json removeDevice(Backend& b, const Json& p, const RequestInfo&) {
  auto caller = authenticate(b, p);
  const auto deviceId = requireNonBlank(p, "device_id", 128);
  optionalText(p, "hardware_unique_id");
  // Fails when the device is not on this user's account.
  if (!b.store.removeDevice(caller.user.id, deviceId)) throw ApiError("设备不存在或已被移除");
  Json data = Json::object();
  data["removed_device_id"] = deviceId;
  data["user"] = userJson(b, caller.user);
  return b.success(std::move(data));
}

}  // namespace

// Registers each handler under its path; an existing entry for the same path is replaced.
void addAccountEndpoints(std::map<std::string, ApiHandler>& out) {
  out["/api/user/auth/login"] = login;
  out["/api/user/auth/register"] = registerUser;
  out["/api/user/auth/change-password"] = changePassword;
  out["/api/user/heartbeat"] = heartbeat;
  out["/api/user/devices/remove"] = removeDevice;
}

}  // namespace miraxo::devserver
