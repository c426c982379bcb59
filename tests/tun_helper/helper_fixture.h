// Shared pieces of the helper's tests: a loopback client that sends raw lines, a waiter for
// log events, and an in-process service on a free port with fake platform parts.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "logger.h"
#include "platform/fake/fake_platform.h"
#include "protocol.h"
#include "service.h"

namespace miraxo::tun::testing {

namespace fs = std::filesystem;

inline fs::path testTmp() {
  const char* dir = std::getenv("MIRAXO_TEST_TMP");
  return dir ? fs::path(dir) : fs::temp_directory_path();
}

inline fs::path binDir() {
  std::string error;
  return fs::read_symlink("/proc/self/exe").parent_path();
}

inline fs::path testCore() {
  return binDir() / "zurazozuror-testcore";
}

inline int connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{20, 0};  // generous: a broken server fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

inline bool sendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Everything the server wrote until it closed the connection.
inline std::string readToEnd(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Sends raw bytes on a fresh connection and returns the full answer ("" when closed silently).
inline std::string roundTrip(std::uint16_t port, const std::string& raw) {
  const int fd = connectLoopback(port);
  if (fd < 0) return "<connect failed>";
  sendAll(fd, raw);
  ::shutdown(fd, SHUT_WR);
  std::string out = readToEnd(fd);
  ::close(fd);
  return out;
}

// Sends raw bytes and reads until the server closes, without closing our side first (as a
// client that waits for its answer does).
inline std::string exchange(std::uint16_t port, const std::string& raw) {
  const int fd = connectLoopback(port);
  if (fd < 0) return "<connect failed>";
  sendAll(fd, raw);
  std::string out = readToEnd(fd);
  ::close(fd);
  return out;
}

// Runs one request from a child process that has dropped to another uid (and gid of the same
// number); needs root.
inline std::string requestAsUser(std::uint16_t port, uid_t uid, const std::string& line) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "<pipe>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    // Only plain system calls here: the parent has threads.
    const int fd = connectLoopback(port);
    if (fd < 0) ::_exit(3);
    if (!sendAll(fd, line)) ::_exit(4);
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      if (::write(pipeFds[1], buf, static_cast<size_t>(n)) < 0) ::_exit(5);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Whether a child process running as `uid` can open `path` for reading; needs root.
inline bool readableAs(uid_t uid, const fs::path& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline OrderedJson request(std::uint16_t port, const OrderedJson& req) {
  const std::string reply = roundTrip(port, req.dump() + "\n");
  return reply.empty() ? OrderedJson() : OrderedJson::parse(reply);
}

// Collects log messages and waits for one containing a text.
class LogWaiter {
 public:
  LogWaiter() {
    setLogObserver([this](std::string_view line) {
      {
        std::lock_guard lock(_mutex);
        _lines.emplace_back(line);
      }
      _cv.notify_all();
    });
  }
  ~LogWaiter() { setLogObserver(nullptr); }

  bool waitFor(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(_mutex);
    return _cv.wait_for(lock, timeout, [&] {
      for (const auto& l : _lines) {
        if (l.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }
  bool seen(const std::string& text) {
    std::lock_guard lock(_mutex);
    for (const auto& l : _lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  std::deque<std::string> _lines;
};

// An in-process service on a free port, with fake platform parts and its own folders.
struct ServiceHarness {
  FakePlatform fake;
  fs::path root;
  fs::path logDir;
  fs::path configPath;
  ServiceOptions options;
  std::unique_ptr<HelperService> service;

  explicit ServiceHarness(const std::string& name) {
    static int serial = 0;
    root = testTmp() / (name + "-" + std::to_string(++serial));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    logDir = root / "corelogs";
    configPath = root / "tun-helper.json";
    options.port = 0;
    options.helperConfigPath = configPath.string();
    options.coreLogDir = logDir.string();
    options.helperDir = binDir().string();
    options.connectionDeadline = std::chrono::milliseconds(30000);
    options.killGrace = std::chrono::milliseconds(300);
    options.killOrphans = false;
    fake.tun.devices.insert("MiraxoVPN");
  }
  ~ServiceHarness() { service.reset(); }

  void writeConfig(const std::string& json) {
    std::ofstream(configPath) << json;
    fs::permissions(configPath, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
  }

  std::string start() {
    service = std::make_unique<HelperService>(fake.platform(), options);
    return service->start();
  }
  std::uint16_t port() const { return service->port(); }
  OrderedJson send(const OrderedJson& req) { return request(port(), req); }
};

inline OrderedJson startCoreRequest(const std::string& id, const OrderedJson& profile) {
  OrderedJson req;
  req["id"] = id;
  req["cmd"] = "startCore";
  req["profile"] = profile;
  return req;
}

inline OrderedJson command(const std::string& id, const std::string& cmd) {
  OrderedJson req;
  req["id"] = id;
  req["cmd"] = cmd;
  return req;
}

}  // namespace miraxo::tun::testing
