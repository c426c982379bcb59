#pragma once
// Network namespaces for the TUN tests: a client namespace (where the core
// runs with its device and routing) joined by a veth pair to an upstream
// namespace (the proxy node and a web server), plus the tools to look at
// them: programs started inside, a web server that tells each caller its
// address, and a capture of what crosses an interface. Everything a lab
// creates goes when it goes, and a lab left by a killed test run is removed
// by the next one.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e::netns {

namespace fs = std::filesystem;

// Why namespace tests cannot run here ("" when they can).
std::string unavailableReason();

struct RunResult {
  int exitCode = -1;   // -1: killed at the time limit or not started
  std::string output;  // standard output and error together
};
// Runs a program (absolute path) and waits for it, at most timeoutMs.
RunResult run(const std::vector<std::string>& argv, int timeoutMs = 30000);
// `ip` with the given arguments.
RunResult ip(const std::vector<std::string>& args);
// curl in a namespace: returns the body, or "" with the error in `error`.
std::string curl(const std::string& ns, const std::vector<std::string>& args, std::string* error = nullptr);

// Runs fn on a thread inside the namespace; sockets it opens stay there.
void inNamespace(const std::string& ns, const std::function<void()>& fn);

// A program started in a namespace, its output in a file. Terminated
// (SIGTERM, then SIGKILL) when it goes out of scope.
class Process {
 public:
  Process(const std::string& ns, const std::vector<std::string>& argv, const fs::path& logFile);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return _pid; }
  std::string output() const;
  // Waits until the output holds `text` or the process ends.
  bool waitForOutput(const std::string& text, int timeoutMs = 15000);
  // Sends the signal and waits for the end; the exit code, or 128+signal.
  int stop(int signal, int timeoutMs = 10000);
  bool running();

 private:
  pid_t _pid = -1;
  fs::path _log;
  bool _reaped = false;
  int _status = 0;
};

// Answers every HTTP request with the address it came from (v4 and v6).
class PeerEchoServer {
 public:
  PeerEchoServer(const std::string& ns, uint16_t port);
  ~PeerEchoServer();
  std::vector<std::string> peers();

 private:
  void serve();
  int _fds[2] = {-1, -1};
  int _stop = -1;
  std::thread _thread;
  std::mutex _mutex;
  std::vector<std::string> _peers;
};

// Every frame crossing one interface of a namespace, as IP packets.
class Capture {
 public:
  Capture(const std::string& ns, const std::string& interface);
  ~Capture();
  std::vector<std::vector<uint8_t>> take();

 private:
  int _fd = -1;
};

// Two namespaces and the veth between them:
//   client   198.51.100.1/24  2001:db8:77::1/64   (default routes to upstream)
//   upstream 198.51.100.2/24  2001:db8:77::2/64   (resolves kWebName itself)
// The client's resolver asks 198.51.100.2, where no server listens.
class Lab {
 public:
  static constexpr const char* kClientV4 = "198.51.100.1";
  static constexpr const char* kUpstreamV4 = "198.51.100.2";
  static constexpr const char* kClientV6 = "2001:db8:77::1";
  static constexpr const char* kUpstreamV6 = "2001:db8:77::2";
  static constexpr const char* kWebName = "web.mx-tun.test";

  // Whether a peer address the web server reported is the upstream side's,
  // where the proxy node runs: the request went through the node.
  static bool isNode(const std::string& peer) { return peer == kUpstreamV4 || peer == kUpstreamV6; }

  Lab();
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  std::string client, upstream;          // namespace names
  std::string clientVeth, upstreamVeth;  // interface names
  fs::path dir;                          // a private folder for files

 private:
  void teardown();
};

// A lab whose upstream side serves: the web server and a reference core as
// the SOCKS5 node (everything straight out). Throws when the node does not start.
class UpstreamSite {
 public:
  static constexpr uint16_t kWebPort = 8080;
  static constexpr uint16_t kNodePort = 1080;

  explicit UpstreamSite(const std::string& coreExecutable);

  Lab lab;
  PeerEchoServer web;
  Process node;
};

// The proxy core's auto-route entries (rules and routes of its table, both
// families) in the calling thread's namespace, one line each.
std::vector<std::string> autoRouteEntries();

}  // namespace e2e::netns
