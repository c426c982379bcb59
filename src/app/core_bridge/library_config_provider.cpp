/*
 * Answers the configuration loader with the core's effective API configuration, opening a fresh
 * library reference per call that closes on return instead of using the thread's cached handle.
 */
#include "app/core_bridge/library_config_provider.h"

#include <utility>

namespace miraxo::core {

LibraryConfigProvider::LibraryConfigProvider(std::shared_ptr<const CoreLibrary> library)
    : _library(std::move(library)) {}

std::optional<std::string> LibraryConfigProvider::effectiveApiConfig() {
  if (!_library) return std::nullopt;
  const CoreLibraryHandle handle = _library->open();
  return handle.text(&CoreExports::QueryEffectiveAPIConfig, NullText::empty);
}

}  // namespace miraxo::core
