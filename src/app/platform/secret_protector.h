#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace miraxo::platform {

// Thrown when a secret cannot be protected (no key, no random source).
class SecretProtectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The operating system's per-user protection of small secrets (the stored
// account password). The protected form is text and carries a marker, so a
// value stored before protection existed, or by hand, reads back as itself.
class SecretProtector {
 public:
  virtual ~SecretProtector() = default;

  // Returns the protected, printable form of `plain`. Throws
  // SecretProtectionError when the secret cannot be protected; callers must
  // then not store the clear text instead.
  virtual std::string protect(std::string_view plain) = 0;

  // Reverses protect(). A value without the marker is clear text and comes
  // back unchanged; a marked value that cannot be opened (another user's
  // key, a damaged value) gives an empty text rather than the ciphertext.
  virtual std::string unprotect(std::string_view stored) = 0;

  // True when `stored` carries this protector's marker.
  virtual bool isProtected(std::string_view stored) const = 0;
};

// The protector of the current user on this platform. Created on first use;
// the key lives in the per-user data folder.
std::shared_ptr<SecretProtector> defaultSecretProtector();

}  // namespace miraxo::platform
