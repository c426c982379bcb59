#pragma once
// A small SOCKS5 server (no authentication, CONNECT only) that gives demo
// connects a real upstream on loopback.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace miraxo::devserver {

class SocksNode {
 public:
  SocksNode() = default;
  ~SocksNode();
  SocksNode(const SocksNode&) = delete;
  SocksNode& operator=(const SocksNode&) = delete;

  /// Listens on host:port (a loopback address; port 0 picks one). Returns the
  /// bound port; throws std::runtime_error.
  int start(const std::string& host, int port);
  /// Connections to loopback targets leave from this 127.x address (so an
  /// address echo through the node differs from a direct one). Before start().
  void setOutgoingSource(const std::string& ipv4);
  void stop();

 private:
  void acceptLoop();
  static void serve(int client, const std::string& source);

  int _listener = -1;
  std::string _source;
  std::atomic<bool> _stopping{false};
  std::shared_ptr<std::atomic<int>> _active = std::make_shared<std::atomic<int>>(0);
  std::thread _acceptor;
};

}  // namespace miraxo::devserver
