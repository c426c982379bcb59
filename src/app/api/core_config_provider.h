#pragma once
// How the configuration loader asks the core library for its effective API
// configuration without depending on the library itself.

#include <optional>
#include <string>

namespace miraxo::api {

class CoreConfigProvider {
 public:
  virtual ~CoreConfigProvider() = default;

  // The library's effective configuration as UTF-8 JSON text, or nothing when
  // the library cannot be asked. Called on a worker thread; may throw (a
  // failure only removes this source).
  virtual std::optional<std::string> effectiveApiConfig() = 0;
};

}  // namespace miraxo::api
