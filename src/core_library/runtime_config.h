#pragma once
// The proxy core's configuration (runtime.yaml) built from a runtime profile.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace miraxo::corelib {

class ProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RuntimeSettings {
  std::uint16_t mixedPort = 7890;
  std::uint16_t controllerPort = 0;
  std::string secret;
  std::string urlTestUrl;
  std::int64_t urlTestIntervalSeconds = 300;
  std::int64_t urlTestTolerance = 50;
  bool urlTestLazy = false;
  std::vector<std::string> directDomains;
  bool devMode = false;
};

struct RuntimeConfig {
  std::string yaml;
  std::string profileName;  ///< the profile's `name`
  std::string proxyName;    ///< the node's proxy entry
  std::string groupName;    ///< the url-test group
  bool tunMode = false;
};

/// Throws ProfileError when the profile lacks what the core needs.
RuntimeConfig buildRuntimeConfig(const nlohmann::ordered_json& profile, const RuntimeSettings& settings);

}  // namespace miraxo::corelib
