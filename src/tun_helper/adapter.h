// Keeps the virtual adapter "MiraxoVPN" warm: present, persistent and parked on the idle
// link-local address, so that the core finds it ready when TUN mode starts.
#pragma once

#include <string>

#include "platform/platform.h"
#include "protocol.h"

namespace miraxo::tun {

class Adapter {
 public:
  Adapter(TunDevices& tun, CommandRunner& commands, Sleeper& sleeper, std::string name = "MiraxoVPN")
      : _tun(tun), _commands(commands), _sleeper(sleeper), _name(std::move(name)) {}

  const std::string& name() const { return _name; }

  // Opens the device or creates it; returns a handle, or -1 with error set.
  int openWarmupAdapter(std::string& error);
  void close(int handle) { _tun.close(handle); }

  // Sets the idle address, trying 5 times with 700 ms pauses; "" on success.
  std::string setInterfaceIdle();

  // Service start: open or create, set idle, release; failures are logged only.
  void warmUp();
  // After every core exit and stop; failures are logged only.
  void rewarmAdapter();

  IpcResp handleSetIdle(const std::string& id);
  // The caller holds the service lock.
  IpcResp handleCleanup(const std::string& id);

  std::string uninstallDriver();

 private:
  TunDevices& _tun;
  CommandRunner& _commands;
  Sleeper& _sleeper;
  std::string _name;
};

// Command output as kept in a log line: the first 200 bytes, marked when cut.
std::string truncateOutput(const std::string& output);

}  // namespace miraxo::tun
