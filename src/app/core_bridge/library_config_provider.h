#pragma once
// The core library as the configuration loader's second source: its
// effective API configuration (QueryEffectiveAPIConfig).

#include <memory>
#include <optional>
#include <string>

#include "app/api/core_config_provider.h"
#include "app/core_bridge/core_library.h"

namespace miraxo::core {

class LibraryConfigProvider : public miraxo::api::CoreConfigProvider {
 public:
  explicit LibraryConfigProvider(std::shared_ptr<const CoreLibrary> library);

  // Runs on the loader's worker thread. A library that cannot be loaded, or
  // lacks the export, throws CoreLibraryError (the loader then drops this
  // source); a null answer reads as the empty text.
  std::optional<std::string> effectiveApiConfig() override;

 private:
  std::shared_ptr<const CoreLibrary> _library;
};

}  // namespace miraxo::core
