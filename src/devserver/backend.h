#pragma once
// Shared state and helpers of the API handlers.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devserver/store.h"
#include "devserver/util.h"

namespace miraxo::devserver {

/// A business error: answered as {"ok":false,"message":...}.
class ApiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What a handler knows about the HTTP request behind the payload.
struct RequestInfo {
  std::string remoteAddr;
  std::string baseUrl;  // scheme://host[:port] as the client addressed us
};

struct SocksEndpoint {
  std::string host;
  int port = 0;
};

enum class DrawMode { random, win, lose };

struct Backend {
  Backend(Store& store, ServerClock& clock, std::filesystem::path dataDir)
      : store(store), clock(clock), dataDir(std::move(dataDir)) {}

  Store& store;
  ServerClock& clock;
  std::filesystem::path dataDir;
  std::int64_t tokenTtlSeconds = 7 * 24 * 3600;
  std::optional<SocksEndpoint> socksNode;
  std::atomic<DrawMode> drawMode{DrawMode::random};
  std::atomic<int> drawHours{0};  // 0: pick at random

  /// Address lists that heartbeats carry (set through the admin API, kept in the store).
  Json failoverLists();
  void setFailoverLists(const Json& lists);

  /// {"ok":true,"message":"ok","server_time":…,"data":data}
  Json success(Json data) const;
  /// {"ok":false,"message":message,"server_time":…}
  Json failure(const std::string& message) const;

 private:
  std::mutex _listsMutex;
  std::optional<Json> _lists;  // cache of the stored lists
};

/// Signed-in caller, resolved from the payload's access_token.
struct Caller {
  User user;
  Token token;
};

/// Resolves access_token; raises ApiError with a message that names the token
/// ("access_token 无效" / "access_token 已过期") so that clients sign in again.
Caller authenticate(Backend& backend, const Json& payload);

/// Account state as the client reads it: "banned", "expired" or "1".
std::string accountStatus(const User& user, std::int64_t now);
/// Devices allowed at a member level (0..3).
int deviceLimitFor(int memberLevel);
/// The user object of sign-in and heartbeat answers.
Json userJson(Backend& backend, const User& user);
Json userJson(Backend& backend, const User& user, const std::vector<Device>& devices);
/// Device-limit messages in the four client languages.
Json deviceLimitMessages(int deviceCount, int limit);

// Payload readers: a member of the wrong type is a business error.
std::string requireText(const Json& payload, const char* key);
std::optional<std::string> optionalText(const Json& payload, const char* key);
std::optional<std::int64_t> optionalInt(const Json& payload, const char* key);
/// Text that must be present and non-blank, at most `maxChars` code points.
std::string requireNonBlank(const Json& payload, const char* key, long maxChars);

using ApiHandler = std::function<Json(Backend&, const Json& payload, const RequestInfo&)>;

/// Every encrypted endpoint, by path.
std::map<std::string, ApiHandler> encryptedEndpoints();

// Handler groups (one file each).
void addAccountEndpoints(std::map<std::string, ApiHandler>& out);
void addRegionEndpoints(std::map<std::string, ApiHandler>& out);
void addContentEndpoints(std::map<std::string, ApiHandler>& out);

/// The plain app-version answer.
Json appVersionAnswer(Backend& backend, const RequestInfo& info);

}  // namespace miraxo::devserver
