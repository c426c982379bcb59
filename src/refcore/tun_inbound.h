// The TUN inbound ("system" stack): a thread reads the device and passes each
// packet through the TunStack; TCP connections arrive as ordinary accepted
// sockets at the listeners on the device's addresses (on the server's loop)
// and go through the same rules and outbounds as the mixed port.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "auto_route.h"
#include "dns_tcp_session.h"
#include "event_loop.h"
#include "fake_ip_pool.h"
#include "tcp_nat.h"
#include "tun_device.h"
#include "tun_stack.h"

namespace miraxo::refcore {

class Server;

// The /96 whose addresses are handed out for AAAA questions.
inline constexpr const char* kFakeIp6Prefix = "fdb5:9c41:7e02:f::";

class TunInbound : private TunStack::Output {
 public:
  explicit TunInbound(Server& server);
  ~TunInbound() override;
  TunInbound(const TunInbound&) = delete;
  TunInbound& operator=(const TunInbound&) = delete;

  // Opens and configures the device, the listeners and (with auto-route) the
  // routing; throws std::runtime_error having undone what it did.
  void start();
  // Orderly stop: routing first (normal traffic is back at once), then the
  // thread, listeners and device. Also run by the destructor.
  void stop();

  const TunAddressing& addressing() const { return _addressing; }

 private:
  struct Forward {
    int fd = -1;
    tun::Packet query;
    std::chrono::steady_clock::time_point deadline;
  };

  void write(std::span<const uint8_t> packet) override;
  void forwardDns(const tun::Packet& query, std::span<const uint8_t> message) override;
  void deviceThread();
  void readDevice();
  void answerForward(Forward& f);
  void housekeeping(std::chrono::steady_clock::time_point now);
  void refreshDeviceNetworks();
  void accept(IoSlot& slot, bool v6);
  void resetAndClose(int fd);

  Server& _server;
  TunAddressing _addressing;
  std::unique_ptr<TunDevice> _device;
  std::unique_ptr<AutoRoute> _route;
  TcpNat _nat;
  std::unique_ptr<FakeIpPool> _pool;
  std::unique_ptr<TunStack> _stack;
  IoSlot _listen4, _listen6;
  int _stopFd = -1;
  std::thread _thread;
  std::vector<Forward> _forwards;  // device thread only
  std::vector<Cidr> _refusedBase, _deviceNetworks;
  std::chrono::steady_clock::time_point _nextSweep{}, _nextUplink{};
  uint64_t _nextDnsSession = 1;
  std::map<uint64_t, std::unique_ptr<DnsTcpSession>> _dnsSessions;
  bool _stopped = false;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace miraxo::refcore
