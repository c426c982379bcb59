#pragma once
// Regions, nodes and the connect answer, and the runtime profile handed to
// the core to bring a node up.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api_error.h"
#include "app/api/auth_records.h"
#include "app/l10n/app_language.h"
#include "common/json_read.h"

namespace miraxo::api {

struct ApiRegion {
  std::int64_t id = 0;
  std::string code;
  std::string name = "未命名地区";
  std::string continent = "其他";
  std::string regionNameEn;
  std::string regionNameZhTw;
  std::string regionNameRu;

  static ApiRegion fromJson(const Json& json);
  Json toJson() const;
  std::string localizedName(AppLanguage language) const;
  bool operator==(const ApiRegion&) const = default;
};

struct RegionSnapshot {
  std::vector<ApiRegion> regions;
  TimePoint fetchedAt;
};

struct ApiBootstrapData {
  std::optional<AuthSession> session;
  std::vector<ApiRegion> regions;
  std::optional<TimePoint> regionsFetchedAt;
};

struct ApiNodeConnection {
  std::string host;
  std::int64_t port = 0;
  std::string protocol;
  std::string sni;
  bool insecure = false;
  std::string password;

  static ApiNodeConnection fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const ApiNodeConnection&) const = default;
};

struct VlessRealityParams {
  std::string uuid;
  std::string publicKey;
  std::string shortId;
  std::string serverName;
  std::string clientFingerprint;
  std::string host;
  std::int64_t port = 0;
  std::string flow;

  static VlessRealityParams fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const VlessRealityParams&) const = default;
};

// The `fp` query parameter of a share URI, or empty.
std::string extractVlessFingerprintFromUri(std::string_view uri);

struct ApiNode {
  std::string name = "未命名节点";
  ApiNodeConnection connection;

  // Throws ApiError when `connection` is present but not an object.
  static ApiNode fromJson(const Json& json);
  Json toJson() const;

  // The object handed to the core to bring this node up.
  Json toRuntimeProfile(std::string_view networkModeName, bool tunMode,
                        const std::optional<VlessRealityParams>& vless) const;
  bool operator==(const ApiNode&) const = default;
};

struct ConnectResponse {
  std::int64_t sessionId = 0;
  std::string deviceId;
  ApiRegion region;
  ApiNode node;
  std::vector<ApiNode> nodes;
  std::optional<VlessRealityParams> vlessReality;

  // Reads the whole connect answer. Throws ApiError when `data`, `region`,
  // `node`, `vless_reality` or `connection` is present but not an object, or
  // `nodes` is not an array of objects.
  static ConnectResponse fromAnswer(const Json& answer);
};

// The region list inside the `data` member of a regions answer: the grouped
// `continents` form first, else a search for region-like objects.
std::vector<ApiRegion> extractRegions(const Json& data);

}  // namespace miraxo::api
