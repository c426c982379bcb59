/*
 * Reads the update public key from the given configuration file, or from the one the trusted
 * search finds; any failure, a parse exception included, gives an empty key.
 */
#include "app/update/update_key.h"

#include <yaml-cpp/yaml.h>

#include "common/config_file.h"

namespace miraxo::update {

std::string configuredUpdatePublicKey(const std::optional<std::filesystem::path>& configFile) {
  try {
    const auto file = configFile ? configFile : resolveConfigFile(defaultConfigSearchStarts());
    if (!file) return {};
    const YAML::Node root = YAML::LoadFile(file->string());
    // The first spelling present as a scalar wins; maps, sequences and nulls under a name are
    // passed over.
    for (const char* key : {"update_public_key", "updatePublicKey"}) {
      const YAML::Node value = root[key];
      if (value && value.IsScalar()) return value.as<std::string>();
    }
  } catch (...) {
    // An unreadable configuration has no key: nothing can be verified.
  }
  return {};
}

}  // namespace miraxo::update
