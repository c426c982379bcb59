#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/platform/secret_protector.h"

namespace miraxo::platform {

// libsodium secretbox (XSalsa20-Poly1305) with a random 32-byte key kept in a
// per-user file of mode 0600, created on first use. Stored form:
// "sbx1:" + base64(nonce || ciphertext).
class SodiumSecretProtector final : public SecretProtector {
 public:
  explicit SodiumSecretProtector(std::filesystem::path keyFile);

  std::string protect(std::string_view plain) override;
  std::string unprotect(std::string_view stored) override;
  bool isProtected(std::string_view stored) const override;

  static constexpr std::string_view kMarker = "sbx1:";

  // <XDG_DATA_HOME or ~/.local/share>/miraxovpn/secret.key
  static std::filesystem::path defaultKeyFile();

 private:
  // Loads the key, creating the file when it does not exist yet. Throws
  // SecretProtectionError when neither works.
  const std::string& key(bool create);

  std::filesystem::path _keyFile;
  std::mutex _mutex;
  std::optional<std::string> _key;
};

}  // namespace miraxo::platform
