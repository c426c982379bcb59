#pragma once
// The stored password protected with the Windows data protection API for the
// current user ("dpapi1:" followed by the Base64 of the protected blob).

#include <string>
#include <string_view>

#include "app/platform/secret_protector.h"

namespace miraxo::platform {

class DpapiSecretProtector final : public SecretProtector {
 public:
  std::string protect(std::string_view plain) override;
  std::string unprotect(std::string_view stored) override;
  bool isProtected(std::string_view stored) const override;

  static constexpr std::string_view kMarker = "dpapi1:";
};

}  // namespace miraxo::platform
