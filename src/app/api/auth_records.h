#pragma once
// Account records: the signed-in session, the user's profile and devices, and
// the heartbeat's outcome. Read leniently from backend answers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api_error.h"
#include "common/json_read.h"

namespace miraxo::api {

struct DeviceProfile {
  std::string name = "未知设备";
  std::string id = "-";
  std::string system = "未知系统";
  std::optional<std::string> hardwareUniqueId;
  std::optional<TimePoint> lastSeenAt;
  std::optional<TimePoint> lastLoginAt;
  std::optional<TimePoint> firstLoginAt;

  // Throws ApiError when `hardware_unique_id` is present but not a text.
  static DeviceProfile fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const DeviceProfile&) const = default;
};

struct ApiUserProfile {
  std::string username;
  std::string uid;
  std::string status = "1";
  std::int64_t memberLevel = 0;
  std::optional<TimePoint> validFromAt;
  std::optional<TimePoint> validUntilAt;
  std::vector<DeviceProfile> deviceProfiles;

  static ApiUserProfile fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const ApiUserProfile&) const = default;
};

struct AuthSession {
  std::string username;
  std::string password;  // clear text in memory; protected when stored
  std::string accessToken;
  std::string deviceId;
  std::optional<TimePoint> expiresAt;
  std::optional<TimePoint> lastHeartbeatAt;
  std::optional<TimePoint> serverTime;
  ApiUserProfile user;
  bool deviceLimitExceeded = false;
  Json deviceLimitMessages = Json::object();  // locale tag -> text

  static AuthSession fromJson(const Json& json);
  Json toJson() const;

  // Members that copyWith may replace; unset members are kept.
  struct Changes {
    std::optional<std::string> deviceId;
    std::optional<ApiUserProfile> user;
    std::optional<std::optional<TimePoint>> lastHeartbeatAt;
    std::optional<std::optional<TimePoint>> serverTime;
    std::optional<bool> deviceLimitExceeded;
    std::optional<Json> deviceLimitMessages;
  };
  AuthSession copyWith(const Changes& changes) const;
  bool operator==(const AuthSession&) const = default;
};

struct HeartbeatResult {
  AuthSession session;
  std::string status;
  TimePoint syncedAt;
  std::optional<TimePoint> lastHeartbeatAt;
  TimePoint serverTime;
  bool deviceLimitExceeded = false;
  bool deviceRemoved = false;
};

// Raised by sign-in when the account has reached its device limit.
class DeviceLimitExceededException : public ApiError {
 public:
  DeviceLimitExceededException(std::int64_t deviceCount, Json messages);

  std::int64_t deviceCount() const { return _deviceCount; }
  const Json& messages() const { return _messages; }

  // The message for a locale tag (normalised first), else the "zh-CN" one,
  // else the first non-blank one, else the fixed default.
  std::string messageFor(std::string_view localeTag) const;

 private:
  std::int64_t _deviceCount;
  Json _messages;
};

// Readers for the many shapes in which the backend nests user data.
namespace user_shape {
bool isUserLike(const Json& obj);
// The first object, depth first, for which isUserLike holds (the value itself first).
const Json* firstUserLike(const Json& value);
// The first of the usual wrapper members (user, profile, account, ...) that is an object.
const Json* embeddedUserObject(const Json& obj);
// The user payload of an object; an empty object when nothing fits.
Json userPayload(const Json& obj);
// The primary user object of an object, or nullptr.
const Json* primaryUserObject(const Json& obj);
}  // namespace user_shape

// Merges objects member by member, later ones winning. Non-objects are skipped.
Json mergeObjects(std::initializer_list<const Json*> objects);

// ISO 8601 UTC text (trailing "Z") of an optional date, or JSON null.
Json dateToJson(const std::optional<TimePoint>& tp);

}  // namespace miraxo::api
