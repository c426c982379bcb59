#pragma once
// The public key update archives are checked against: `update_public_key`
// (base64 Ed25519) of the app's own config/api.yaml. It ships with the app;
// nothing the backend sends can replace it.

#include <filesystem>
#include <optional>
#include <string>

namespace miraxo::update {

// The key of `configFile`, or of the file the usual search finds; empty when
// there is none (then no update is installed).
std::string configuredUpdatePublicKey(const std::optional<std::filesystem::path>& configFile = std::nullopt);

}  // namespace miraxo::update
