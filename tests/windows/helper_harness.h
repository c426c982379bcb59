// The Windows helper service in-process on a free loopback port, with stand-ins for the service
// manager, wintun, netsh and pauses, and a caller identity chosen by the test.
#pragma once

#include <memory>
#include <string>

#include "platform/fake/fake_platform.h"
#include "protocol.h"
#include "service.h"
#include "win_test_support.h"

namespace miraxo::tun::testing {

inline CallerIdentity systemCaller() {
  return CallerIdentity{::GetCurrentProcessId(), "S-1-5-18", true};
}

class WinHarness {
 public:
  explicit WinHarness(const std::string& name) : dir(testDir() + "\\" + name) {
    ::CreateDirectoryW(widen(dir).c_str(), nullptr);
    // A configuration key of the test's own, empty until a test records an install user there.
    options.helperConfigPath = "SOFTWARE\\MiraxoVPN-tests\\" + name;
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, widen(options.helperConfigPath).c_str());
    options.port = 0;
    options.helperDir = binDir();
    options.coreLogDir = dir + "\\logs";
    options.killOrphans = false;
    options.identify = [this](SOCKET) { return caller; };
    options.resolvePath = [](const std::string& p) { return p; };
  }

  std::string start() {
    service = std::make_unique<HelperService>(fake.platform(), options);
    return service->start();
  }
  std::uint16_t port() const { return service->port(); }

  OrderedJson send(const OrderedJson& request) {
    const std::string reply = roundTrip(port(), request.dump() + "\n");
    try {
      return OrderedJson::parse(reply);
    } catch (const std::exception&) {
      return OrderedJson{{"raw", reply}};
    }
  }
  OrderedJson startCore(const OrderedJson& profile) {
    return send({{"id", "s"}, {"cmd", "startCore"}, {"profile", profile}});
  }
  bool coreRunning() { return send({{"id", "q"}, {"cmd", "status"}})["data"]["core_running"].get<bool>(); }

  // A profile for the test core in the helper's folder, with `mode` as its configuration.
  OrderedJson coreProfile(const std::string& mode, const std::string& logName = "core.log") {
    const std::string config = dir + "\\" + (mode.empty() ? std::string("idle") : mode) + ".yaml";
    writeFile(config, mode);
    return {{"executable", binDir() + "\\zurazozuror-testcore.exe"},
            {"config_path", config},
            {"log_path", options.coreLogDir + "\\" + logName}};
  }

  std::string dir;
  FakePlatform fake;
  ServiceOptions options;
  std::optional<CallerIdentity> caller = systemCaller();
  std::unique_ptr<HelperService> service;
};

}  // namespace miraxo::tun::testing
