/*
 * Records which desktop user installed the service, so that user may drive it later, and gives the
 * path the service manager should start, which is this running executable's own path. The user
 * comes from the sudo or pkexec environment and is written into the helper's config file before
 * the service is created. The after-create hook does nothing here.
 */
#include "platform/service_install.h"

#include <cstdlib>
#include <optional>

#include "platform/linux/access_policy.h"
#include "platform/process.h"

namespace miraxo::tun {
namespace {

// The desktop user who ran the installer through sudo or pkexec.
std::optional<uid_t> invokingUser() {
  // PKEXEC_UID is tried before SUDO_UID, and the first usable value wins.
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    if (const char* text = std::getenv(name); text != nullptr && *text != '\0') {
      char* end = nullptr;
      const unsigned long uid = std::strtoul(text, &end, 10);
      // Only a whole decimal number other than 0 is taken: "1000" gives 1000, while "1000x" and
      // "0" fall through to the next variable.
      if (*end == '\0' && uid != 0) return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string serviceExecutablePath(std::string& error) {
  return selfExecutablePath(error);
}

std::string recordInstallUserBeforeCreate(const std::string& helperConfigPath) {
  std::string problem;
  HelperConfig config = loadHelperConfig(helperConfigPath, problem);  // keeps the listed core folders
  // Assigning nullopt when no user is found clears any user stored before.
  config.desktopUid = invokingUser();
  return saveHelperConfig(helperConfigPath, config);
}

void recordInstallUserAfterCreate() {}

}  // namespace miraxo::tun
