/*
 * Opens or attaches the named TUN device and records each change it makes (creation, MTU,
 * addresses, up flag) in flags and saved values, so restore can undo exactly those. setUp throws
 * on any hard failure, and the constructor then runs restore on the partial state; the destructor
 * runs the same restore. IfControl wraps a throwaway datagram socket used only as a handle for
 * interface ioctls.
 */
#include "tun_device.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "netlink.h"

namespace miraxo::refcore {
namespace {

// Interface flags and MTU go through the classic ioctls on any socket.
class IfControl {
 public:
  IfControl() : _fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~IfControl() {
    if (_fd >= 0) ::close(_fd);
  }
  // Clears the request and copies at most IFNAMSIZ-1 name bytes, so the name stays terminated; if
  // the socket could not be opened, every ioctl fails.
  bool get(const std::string& name, unsigned long request, ifreq& out) {
    out = ifreq{};
    std::strncpy(out.ifr_name, name.c_str(), IFNAMSIZ - 1);
    return ::ioctl(_fd, request, &out) == 0;
  }
  bool set(unsigned long request, ifreq& req) { return ::ioctl(_fd, request, &req) == 0; }

 private:
  int _fd;
};

}  // namespace

TunDevice::TunDevice(const TunDeviceSettings& settings) : _settings(settings) {
  if (_settings.name.empty() || _settings.name.size() >= IFNAMSIZ)
    throw std::runtime_error("invalid TUN device name '" + _settings.name + "'");
  // A destructor does not run when a constructor throws, so partial setup is undone here.
  try {
    setUp();
  } catch (...) {
    restore();
    throw;
  }
}

void TunDevice::setUp() {
  const std::string& name = _settings.name;
  auto fail = [&](const std::string& what, int err) {
    throw std::runtime_error("cannot set up TUN device '" + name + "': " + what + ": " + std::strerror(err));
  };

  // Checked before TUNSETIFF, which would create the device, so _created reflects only a device
  // made here.
  const bool existed = ::if_nametoindex(name.c_str()) != 0;
  _fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (_fd < 0) fail("open /dev/net/tun", errno);
  ifreq req{};
  req.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  // The helper re-warms the device for a moment after a core ends; wait that out.
  for (int attempt = 1; ::ioctl(_fd, TUNSETIFF, &req) != 0; ++attempt) {
    // Only EBUSY is retried, at most 20 attempts 50 ms apart, which is roughly one second; any
    // other error fails at once.
    if (errno != EBUSY || attempt == 20) fail("attach", errno);
    ::usleep(50 * 1000);
  }
  if (!existed) {
    // Persistent, so that routes into it outlive a crash of the core.
    if (::ioctl(_fd, TUNSETPERSIST, 1) != 0) fail("make persistent", errno);
    _created = true;
  }
  _ifindex = static_cast<int>(::if_nametoindex(name.c_str()));
  if (_ifindex == 0) fail("index", errno);

  IfControl ctl;
  ifreq cur{};
  if (!ctl.get(name, SIOCGIFFLAGS, cur)) fail("read flags", errno);
  _wasUp = cur.ifr_flags & IFF_UP;
  if (!ctl.get(name, SIOCGIFMTU, cur)) fail("read MTU", errno);
  _oldMtu = cur.ifr_mtu;
  if (_oldMtu != _settings.mtu) {
    cur.ifr_mtu = _settings.mtu;
    if (!ctl.set(SIOCSIFMTU, cur)) fail("set MTU " + std::to_string(_settings.mtu), errno);
  }

  nl::RouteSocket rt;
  int e = rt.addAddress(_ifindex, _settings.inet4.net, _settings.inet4.prefix);
  // An address already present is accepted but not marked as added, so restore deletes only the
  // addresses set here.
  if (e != 0 && e != EEXIST) fail("add address " + _settings.inet4.net.toString(), e);
  _added4 = e == 0;
  if (_settings.inet6) {
    e = rt.addAddress(_ifindex, _settings.inet6->net, _settings.inet6->prefix);
    _added6 = e == 0;
    _has6 = e == 0 || e == EEXIST;
    // A failed IPv6 address is not fatal: the device serves IPv4 only, and the reason goes to
    // note().
    if (!_has6) _note = "IPv6 address not set (" + nl::errnoText(e) + "); IPv6 is not served";
  }

  if (!_wasUp) {
    if (!ctl.get(name, SIOCGIFFLAGS, cur)) fail("read flags", errno);
    cur.ifr_flags = static_cast<short>(cur.ifr_flags | IFF_UP);
    if (!ctl.set(SIOCSIFFLAGS, cur)) fail("bring up", errno);
  }
}

TunDevice::~TunDevice() {
  restore();
}

void TunDevice::restore() {
  // Either nothing was opened or restore already ran.
  if (_fd < 0) return;
  if (_created) {
    // Not persistent any more: the device and its addresses go with the descriptor.
    ::ioctl(_fd, TUNSETPERSIST, 0);
  } else if (_ifindex > 0) {
    try {
      nl::RouteSocket rt;
      // Addresses are deleted in reverse order of adding; errors are swallowed because this runs
      // from the destructor.
      if (_added6) rt.deleteAddress(_ifindex, _settings.inet6->net, _settings.inet6->prefix);
      if (_added4) rt.deleteAddress(_ifindex, _settings.inet4.net, _settings.inet4.prefix);
    } catch (const std::exception&) {
    }
    IfControl ctl;
    ifreq cur{};
    // An _oldMtu of 0 means setup stopped before reading it; the MTU is written back only if it
    // still differs.
    if (_oldMtu > 0 && ctl.get(_settings.name, SIOCGIFMTU, cur) && cur.ifr_mtu != _oldMtu) {
      cur.ifr_mtu = _oldMtu;
      ctl.set(SIOCSIFMTU, cur);
    }
    if (!_wasUp && ctl.get(_settings.name, SIOCGIFFLAGS, cur)) {
      cur.ifr_flags = static_cast<short>(cur.ifr_flags & ~IFF_UP);
      ctl.set(SIOCSIFFLAGS, cur);
    }
  }
  ::close(_fd);
  _fd = -1;
}

}  // namespace miraxo::refcore
