// The TUN helper's IPC line handler, as its listener calls it for each
// request line, over stand-ins for the system that remember nothing (a run
// has millions of inputs). The caller counts as root, so the privileged
// commands are decoded and checked too; the helper's own folder is empty, so
// no start request can name a program it would run. Every line must get one
// JSON reply line of the documented shape, and the helper's client must be
// able to read it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "tun_helper/platform/platform.h"
#include "tun_helper/protocol.h"
#include "tun_helper/service.h"

using namespace miraxo::tun;

namespace {

struct QuietSleeper final : Sleeper {
  bool sleepFor(std::chrono::milliseconds) override { return true; }
  void interrupt() override {}
};

struct QuietCommands final : CommandRunner {
  CommandResult run(const std::vector<std::string>&) override { return {true, 0, "", ""}; }
};

struct QuietServices final : ServiceManager {
  std::string open() override { return {}; }
  bool exists(const std::string&) override { return true; }
  std::string stop(const std::string&) override { return {}; }
  bool isStopped(const std::string&) override { return true; }
  std::string remove(const std::string&) override { return {}; }
  std::string create(const ServiceDefinition&) override { return {}; }
  std::string start(const std::string&) override { return {}; }
};

struct QuietDevices final : TunDevices {
  int open(const std::string&, std::string&) override { return 100; }
  int create(const std::string&, std::string&) override { return 100; }
  void close(int) override {}
  std::vector<std::string> list(std::string&) override { return {"MiraxoVPN"}; }
  std::string deleteDriver() override { return {}; }
};

struct Helper {
  QuietSleeper sleeper;
  QuietCommands commands;
  QuietServices services;
  QuietDevices devices;
  std::unique_ptr<HelperService> service;

  Helper() {
    // In the working folder, which the fuzz scripts give each program of its own.
    char pattern[] = "fuzz-helper.XXXXXX";
    const std::filesystem::path root = std::filesystem::absolute(::mkdtemp(pattern));
    std::filesystem::create_directories(root / "bin");
    ServiceOptions options;
    options.port = 0;
    options.helperConfigPath = (root / "tun-helper.json").string();
    options.coreLogDir = (root / "log").string();
    options.helperDir = (root / "bin").string();
    options.killOrphans = false;
    service = std::make_unique<HelperService>(Platform{services, devices, commands, sleeper}, options);
    FUZZ_CHECK(service->start().empty());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Helper helper;
  const std::string line(reinterpret_cast<const char*>(data), size);

  const std::string reply = helper.service->handleLine(line, -1);
  FUZZ_CHECK(!reply.empty() && reply.back() == '\n');
  FUZZ_CHECK(reply.find('\n') == reply.size() - 1);
  const IpcResp resp = decodeIpcResp(reply.substr(0, reply.size() - 1));
  FUZZ_CHECK(resp.ok == resp.error.empty());
  if (const auto cmd = decodeIpcCmd(line)) FUZZ_CHECK(resp.id == cmd->id);

  // The client side reads a reply line with the same decoder rules.
  try {
    (void)decodeIpcResp(line);
  } catch (const std::exception&) {
  }
  return 0;
}
