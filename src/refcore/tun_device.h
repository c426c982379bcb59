// The TUN device the inbound reads: an existing device of that name (the
// helper keeps one ready) or a new persistent one, brought up with the
// inbound's addresses and MTU. Whatever it changed it undoes when it goes
// away in order; after a crash the device stays up and attached routes keep
// sending into it (blocked, not leaked).
#pragma once

#include <optional>
#include <string>

#include "address.h"

namespace miraxo::refcore {

struct TunDeviceSettings {
  std::string name;
  int mtu = 65535;
  Cidr inet4;
  std::optional<Cidr> inet6;
};

class TunDevice {
 public:
  // Throws std::runtime_error naming the device and the system's reason.
  explicit TunDevice(const TunDeviceSettings& settings);
  ~TunDevice();
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

  int fd() const { return _fd; }
  int ifindex() const { return _ifindex; }
  const std::string& name() const { return _settings.name; }
  // IPv6 could be configured (it may be switched off on the machine).
  bool hasIpv6() const { return _has6; }
  // What could not be set up exactly as asked, for the log.
  const std::string& note() const { return _note; }

 private:
  void setUp();
  void restore();

  TunDeviceSettings _settings;
  int _fd = -1;
  int _ifindex = 0;
  bool _created = false;
  bool _wasUp = false;
  int _oldMtu = 0;
  bool _added4 = false, _added6 = false, _has6 = false;
  std::string _note;
};

}  // namespace miraxo::refcore
