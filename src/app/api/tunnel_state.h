#pragma once
// Whether the app's tunnel is up, as the connection controller last saw the
// core. The failover ladder's last route (the tunnel's local proxy) is tried
// only while it is; the controller writes it whenever the core's status
// changes, the client only reads it.

#include <atomic>

namespace miraxo::api {

class TunnelState {
 public:
  bool up() const { return _up.load(std::memory_order_relaxed); }
  void setUp(bool up) { _up.store(up, std::memory_order_relaxed); }

 private:
  std::atomic<bool> _up{false};
};

}  // namespace miraxo::api
