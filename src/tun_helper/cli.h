// The helper's command line: status, prepare-tun, install-service, uninstall-service,
// service-mode. Every command but service-mode prints exactly one JSON result line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "constants.h"
#include "platform/platform.h"

namespace miraxo::tun {

struct CliOptions {
  std::uint16_t port = kIpcPort;
  std::string helperConfigPath = kDefaultHelperConfigPath;
  // Runs the service (service-mode); returns its exit code.
  std::function<int()> serviceMode;
};

struct CliOutcome {
  int exitCode = 0;
  std::string output;  // the result line, or "" for service-mode
};

// args excludes the program name.
CliOutcome runCli(const std::vector<std::string>& args, Platform platform, const CliOptions& options);

}  // namespace miraxo::tun
