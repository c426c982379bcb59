// Build-time helper: writes the systemd unit of the TUN service for a helper installed at a given
// path. The text comes from the helper's own service manager, so the packaged unit is the one
// `ruvellovpn-tun-helper install-service` writes for the same path.
//   write_service_unit HELPER_PATH OUT_FILE
#include <cstdio>
#include <fstream>

#include "constants.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
  using namespace miraxo::tun;
  if (argc != 3 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: write_service_unit /ABSOLUTE/HELPER_PATH OUT_FILE\n");
    return 2;
  }
  const ServiceDefinition definition{
      kServiceName, kServiceDisplayName, kServiceDescription, argv[1], {"service-mode"}};
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << SystemdServiceManager::unitText(definition);
  out.close();
  if (!out) {
    std::fprintf(stderr, "write_service_unit: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
