/*
 * Inspects and probes TCP ports on 127.0.0.1. Ownership questions are answered from the kernel's
 * /proc/net/tcp and tcp6 tables. listeners picks the rows in LISTEN state for a port, listenerUids
 * keeps those a loopback client can reach, and portHolders maps their socket inodes to processes
 * by scanning /proc/<pid>/fd. Availability is tested with bind and listen on a throwaway socket,
 * pickFreePort lets the kernel choose through port 0, and portAccepting tries a non-blocking
 * connect with a poll timeout. Every answer is a snapshot that may change before the caller acts
 * on it.
 */
#include "ports.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace miraxo::corelib {

namespace fs = std::filesystem;

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

struct Listener {
  std::string address;  ///< hex, as /proc prints it
  unsigned uid = 0;
  std::string inode;
};

// Sockets listening on `port`, from /proc/net/tcp and tcp6.
std::vector<Listener> listeners(std::uint16_t port) {
  std::vector<Listener> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table is the column header.
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      // Fields are read by position: uid is the eighth column and inode the tenth.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      // "0A" is the LISTEN state code in these tables. Rows whose local field has no colon are
      // skipped.
      if (colon == std::string::npos || state != "0A") continue;
      // The port after the colon is hex, so 7890 appears as "1ED2".
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
      found.push_back(Listener{local.substr(0, colon),
                               static_cast<unsigned>(std::strtoul(uid.c_str(), nullptr, 10)), inode});
    }
  }
  return found;
}

std::set<std::string> listenerInodes(std::uint16_t port) {
  std::set<std::string> inodes;
  for (const auto& listener : listeners(port))
    if (listener.inode != "0") inodes.insert(listener.inode);
  return inodes;
}

// Local addresses a client dialling 127.0.0.1 can reach, as /proc prints them.
bool reachableFromLoopback(const std::string& address) {
  // Only these exact forms match, so a listener bound to any other local address on the same port
  // is not counted.
  return address == "0100007F" || address == "00000000" || address == "00000000000000000000000000000000" ||
         address == "0000000000000000FFFF00000100007F" || address == "00000000000000000000000001000000";
}

}  // namespace

std::vector<unsigned> listenerUids(std::uint16_t port) {
  std::vector<unsigned> uids;
  for (const auto& listener : listeners(port))
    if (reachableFromLoopback(listener.address)) uids.push_back(listener.uid);
  return uids;
}

std::uint16_t portFromEnv(const char* name, std::uint16_t fallback) {
  if (const char* value = std::getenv(name)) {
    // strtol stops at the first non-digit, so "8080abc" gives 8080. Zero, negative values and
    // values of 65536 or more fall back.
    const long port = std::strtol(value, nullptr, 10);
    if (port > 0 && port < 65536) return static_cast<std::uint16_t>(port);
  }
  return fallback;
}

std::uint16_t mixedPort() {
  return portFromEnv("MIRAXOVPN_MIXED_PORT", 7890);
}

bool portAvailable(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A socket that cannot be created counts as the port being unavailable.
  if (fd < 0) return false;
  // Like a real listener, ignore sockets lingering in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in addr = loopback(port);
  // Both bind and listen must succeed. The socket is closed right away, so another process may
  // take the port before the caller binds it.
  const bool ok =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

std::uint16_t pickFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A result of 0 means failure, also when bind or getsockname fails.
  if (fd < 0) return 0;
  // Binding port 0 makes the kernel choose an ephemeral port, which getsockname then reads back.
  sockaddr_in addr = loopback(0);
  socklen_t size = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

std::string portHolders(std::uint16_t port) {
  const auto inodes = listenerInodes(port);
  // With no listening inodes there is nothing to look for, so /proc is not scanned.
  if (inodes.empty()) return {};
  std::string out;
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    // Only the numeric entries in /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    bool holds = false;
    std::error_code fdError;
    // When a process's fd folder cannot be read, as for other users' processes, the error_code
    // leaves the loop empty and the process is skipped.
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fdError)) {
      std::error_code linkError;
      const std::string target = fs::read_symlink(fd.path(), linkError).string();
      if (!linkError && target.rfind("socket:[", 0) == 0 &&
          inodes.count(target.substr(8, target.size() - 9)) != 0) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    std::ifstream commFile(proc.path() / "comm");
    std::string name;
    std::getline(commFile, name);
    if (!out.empty()) out += ";";
    // A process with an empty comm is shown as "unknown".
    out += (name.empty() ? std::string("unknown") : name) + "(" + pid + ")";
  }
  return out;
}

bool portAccepting(std::uint16_t port, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  // A non-blocking connect usually returns EINPROGRESS. poll then waits up to timeoutMs for the
  // socket to become writable, and SO_ERROR tells whether the connect succeeded.
  if (!ok && errno == EINPROGRESS) {
    pollfd pfd{fd, POLLOUT, 0};
    // A poll timeout or a poll error leaves ok false.
    if (::poll(&pfd, 1, timeoutMs) == 1) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      ok = error == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace miraxo::corelib
