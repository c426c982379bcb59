/*
 * Builds a two-namespace network lab for tests and runs tools inside it. Programs start through
 * spawn (fork and execv with merged output); run reads a pipe under a deadline, and ip and curl
 * wrap run, with curl going through `ip netns exec`. inNamespace runs a callback on a fresh thread
 * that has entered a namespace, which is how PeerEchoServer and Capture open their sockets there
 * while the test thread stays where it was. Lab names its namespaces after the process id, so
 * removeStaleLabs can find and delete those of runs whose process is gone. UpstreamSite builds its
 * lab first, then the web server, then the proxy node.
 */
#include "netns_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "auto_route.h"
#include "netlink.h"

namespace e2e::netns {
namespace {

using Clock = std::chrono::steady_clock;

// Looks once through fixed locations and caches the first executable path in a static. An empty
// result means none was found, which unavailableReason reports.
const std::string& ipPath() {
  static const std::string path = [] {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
      if (::access(p, X_OK) == 0) return std::string(p);
    return std::string();
  }();
  return path;
}

// Same lookup for curl, also cached. An empty result makes unavailableReason refuse.
const std::string& curlPath() {
  static const std::string path = [] {
    for (const char* p : {"/usr/bin/curl", "/bin/curl"})
      if (::access(p, X_OK) == 0) return std::string(p);
    return std::string();
  }();
  return path;
}

// fork + exec with the output to `outFd`; the child dies with this thread's process.
pid_t spawn(const std::vector<std::string>& argv, int outFd) {
  // The argument vector is copied and built before fork, because execv needs mutable char
  // pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  // The parent pid is taken before fork. If the parent has already died before prctl runs, no
  // death signal will come, so the child sees a different getppid and exits with 127.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // stdin comes from /dev/null, and stdout and stderr both go to outFd, so output is one merged
    // stream. A failed execv also exits with 127, and a failed fork returns -1.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    ::execv(argp[0], argp.data());
    ::_exit(127);
  }
  return pid;
}

// Creates missing parent folders and replaces any earlier content.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
}

// Throws with the full command line and ip's output when ip exits nonzero. Lab's constructor
// relies on this to undo a half-built lab.
void must(const std::vector<std::string>& args) {
  const RunResult r = ip(args);
  if (r.exitCode != 0) {
    std::string cmd = "ip";
    for (const auto& a : args) cmd += " " + a;
    throw std::runtime_error(cmd + " failed: " + r.output);
  }
}

// Namespaces named "mxtc<pid>"/"mxtu<pid>" whose test run has ended.
void removeStaleLabs() {
  // The error_code overload makes a missing /run/netns mean no iteration instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/run/netns", ec)) {
    const std::string name = e.path().filename().string();
    // Needs a four-character prefix and at least one more character. For example "mxtc4321" gives
    // the digits "4321".
    if (name.size() < 5 || (name.rfind("mxtc", 0) != 0 && name.rfind("mxtu", 0) != 0)) continue;
    const std::string digits = name.substr(4);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(digits));
    // kill with signal 0 succeeds for a live process and fails with EPERM for a live one owned by
    // someone else. Only ESRCH counts as gone, so only then is the lab deleted.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    ip({"netns", "del", name});
    fs::remove_all("/etc/netns/" + name, ec);
  }
}

}  // namespace

// Checks run from cheapest to most costly, and the first failing reason is returned. The probe
// really adds and deletes a namespace named "mxtp<pid>". It runs once per process and its result
// is cached, empty on success.
std::string unavailableReason() {
  if (::geteuid() != 0) return "needs root to create network namespaces and TUN devices";
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
  if (ipPath().empty()) return "needs the ip tool (iproute2)";
  if (curlPath().empty()) return "needs curl";
  static const std::string probe = [] {
    const std::string name = "mxtp" + std::to_string(::getpid());
    const RunResult r = ip({"netns", "add", name});
    ip({"netns", "del", name});
    return r.exitCode == 0 ? std::string() : "cannot create network namespaces: " + r.output;
  }();
  return probe;
}

RunResult run(const std::vector<std::string>& argv, int timeoutMs) {
  RunResult result;
  int fds[2];
  // The pipe is close-on-exec, so only the child's dup2 copies keep the write end. The parent
  // closes its own write end, so that read sees end-of-file once the child's copies are gone. If
  // pipe or fork fails, the result has exit code -1 and no output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = spawn(argv, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return result;
  }
  // Each poll waits only for the time still left. When the time is used up or poll times out, the
  // child is killed, and waitpid then reports a signal, giving exit code -1.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // Zero means end-of-file; a read error also stops reading.
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Anything that did not exit normally, including a kill at the deadline, is reported as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

RunResult ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ipPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Uses run's 30-second default limit.
  return run(argv);
}

std::string curl(const std::string& ns, const std::vector<std::string>& args, std::string* error) {
  // curl's own 15-second --max-time is shorter than run's 30-second limit, so curl normally ends
  // by itself. -sS silences progress but keeps errors.
  std::vector<std::string> argv{ipPath(), "netns", "exec", ns, curlPath(), "-sS", "--max-time", "15"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = run(argv);
  if (r.exitCode == 0) return r.output;
  // With no output, the error names the exit code. That code is -1 if run killed the command.
  if (error) *error = r.output.empty() ? "curl ended with " + std::to_string(r.exitCode) : r.output;
  return {};
}

// setns changes the namespace of the calling thread only, so a throwaway thread enters it and the
// caller's thread is untouched. Sockets stay in the namespace where they were created. Any
// exception from the setup or from fn is captured and rethrown in the caller after join.
void inNamespace(const std::string& ns, const std::function<void()>& fn) {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        // errno is saved before close can change it.
        const int e = errno;
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot enter namespace " + ns + ": " + std::strerror(e));
      }
      ::close(fd);
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

// ---- Process ---------------------------------------------------------------

Process::Process(const std::string& ns, const std::vector<std::string>& argv, const fs::path& logFile)
    : _log(logFile) {
  // The log is opened in append mode, so earlier content stays. The parent's descriptor is closed
  // after spawn because the child holds its own copies. argv must not be empty.
  const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot open " + logFile.string());
  std::vector<std::string> full{ipPath(), "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  _pid = spawn(full, out);
  ::close(out);
  // This catches only a failed fork. A failed execv shows up later as a quick exit with code 127.
  if (_pid < 0) throw std::runtime_error("cannot start " + argv.front());
}

Process::~Process() {
  // SIGTERM first, then SIGKILL after 5 seconds through stop.
  if (running()) stop(SIGTERM, 5000);
}

// Rereads the whole log on each call.
std::string Process::output() const {
  std::ifstream in(_log);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A non-blocking wait reaps the child at most once, and _reaped prevents any second waitpid on
// that pid. The status is kept for stop.
bool Process::running() {
  if (_reaped) return false;
  if (::waitpid(_pid, &_status, WNOHANG) == _pid) _reaped = true;
  return !_reaped;
}

bool Process::waitForOutput(const std::string& text, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (output().find(text) != std::string::npos) return true;
    // After the process ends the log is checked once more, because its last output may have
    // arrived just before exit.
    if (!running()) return output().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Signals the process, waits up to timeoutMs in 10 ms steps, then falls back to SIGKILL and a
// blocking wait. An already reaped process gets no signal, and its kept status is returned. For
// example, an exit code of 0 returns 0, and an end by SIGTERM returns 128 + 15 = 143.
int Process::stop(int signal, int timeoutMs) {
  if (!_reaped) {
    ::kill(_pid, signal);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running()) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, &_status, 0);
      _reaped = true;
    }
  }
  return WIFEXITED(_status) ? WEXITSTATUS(_status) : 128 + WTERMSIG(_status);
}

// ---- PeerEchoServer ----------------------------------------------------------

PeerEchoServer::PeerEchoServer(const std::string& ns, uint16_t port) {
  // Opens two listeners on the same port inside the namespace: IPv4 first, then IPv6. The IPv6
  // socket is IPv6-only, so it does not also claim the IPv4 port. The zeroed addresses mean any
  // local address. A bind or listen failure throws out of the constructor before the thread
  // starts.
  inNamespace(ns, [&] {
    for (int i = 0; i < 2; ++i) {
      const int family = i == 0 ? AF_INET : AF_INET6;
      const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_storage ss{};
      socklen_t len;
      if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        len = sizeof *a;
      } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        len = sizeof *a;
      }
      if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0)
        throw std::runtime_error("web server cannot listen: " + std::string(std::strerror(errno)));
      _fds[i] = fd;
    }
  });
  // The eventfd is the stop signal. The destructor writes to it, which wakes serve()'s poll.
  _stop = ::eventfd(0, EFD_CLOEXEC);
  _thread = std::thread([this] { serve(); });
}

// Wakes serve(), waits for it to return, and only then closes the sockets it was polling.
PeerEchoServer::~PeerEchoServer() {
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(_stop, &one, sizeof one);
  _thread.join();
  for (int fd : {_fds[0], _fds[1], _stop}) ::close(fd);
}

// Returns a copy taken under the lock, because serve() appends from its own thread.
std::vector<std::string> PeerEchoServer::peers() {
  std::lock_guard lock(_mutex);
  return _peers;
}

// Handles one connection at a time on this thread. It records the caller's address as text, reads
// until the header end, end-of-file or a 5-second receive timeout, and replies with that address
// as the body. It returns when poll fails or the stop eventfd becomes readable.
void PeerEchoServer::serve() {
  for (;;) {
    pollfd p[3] = {{_fds[0], POLLIN, 0}, {_fds[1], POLLIN, 0}, {_stop, POLLIN, 0}};
    if (::poll(p, 3, -1) < 0 || p[2].revents) return;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      const int c = ::accept4(_fds[i], reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
      if (c < 0) continue;
      char host[INET6_ADDRSTRLEN] = {};
      if (ss.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
      else
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, host, sizeof host);
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request;
      char buf[2048];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(_mutex);
        // The address is recorded even when the request never completed.
        _peers.emplace_back(host);
      }
      const std::string body = host;
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
          "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      // MSG_NOSIGNAL avoids SIGPIPE when the client has already gone.
      [[maybe_unused]] auto n = ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
}

// ---- Capture -----------------------------------------------------------------

Capture::Capture(const std::string& ns, const std::string& interface) {
  // The packet socket is opened inside the namespace and is non-blocking, so take() can drain it
  // without waiting. It is bound to one interface by index, and an index of 0 means the interface
  // was not found. The 8 MiB receive buffer is forced past the usual limit, which needs the
  // privileges unavailableReason checks for.
  inNamespace(ns, [&] {
    _fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (_fd < 0) throw std::runtime_error("packet socket: " + std::string(std::strerror(errno)));
    const int size = 8 << 20;
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ALL);
    where.sll_ifindex = static_cast<int>(::if_nametoindex(interface.c_str()));
    if (where.sll_ifindex == 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
      throw std::runtime_error("cannot capture on " + interface);
  });
}

Capture::~Capture() {
  if (_fd >= 0) ::close(_fd);
}

// Drains every queued frame until recv fails, which happens when the queue is empty because the
// socket is non-blocking. Frames shorter than the 14-byte Ethernet header are skipped. The
// big-endian ethertype in bytes 12 and 13 keeps only IPv4 and IPv6, for example 0x86 0xDD for
// IPv6. The header is stripped from what is kept.
std::vector<std::vector<uint8_t>> Capture::take() {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> frame(65536 + 64);
  for (;;) {
    const ssize_t n = ::recv(_fd, frame.data(), frame.size(), 0);
    if (n < 0) break;
    if (n < 14) continue;
    const uint16_t type = static_cast<uint16_t>((frame[12] << 8) | frame[13]);
    if (type == ETH_P_IP || type == ETH_P_IPV6) packets.emplace_back(frame.begin() + 14, frame.begin() + n);
  }
  return packets;
}

// ---- Lab -------------------------------------------------------------------------

Lab::Lab() {
  // Leftovers from dead runs are removed first. Names built from this pid keep concurrent runs
  // apart and let a later run find this lab if this one is killed.
  removeStaleLabs();
  const std::string id = std::to_string(::getpid());
  client = "mxtc" + id;
  upstream = "mxtu" + id;
  clientVeth = "mxc" + id;
  upstreamVeth = "mxu" + id;
  dir = fs::temp_directory_path() / ("mx-tun-lab-" + id);
  try {
    fs::create_directories(dir);
    // The order matters. Both namespaces must exist before the veth pair is made in the client
    // with its peer moved to upstream. Addresses and link-up come before the default routes, which
    // need their gateway on a reachable subnet. nodad makes the IPv6 addresses usable at once,
    // without waiting for duplicate address detection.
    must({"netns", "add", client});
    must({"netns", "add", upstream});
    must({"-n", client, "link", "set", "lo", "up"});
    must({"-n", upstream, "link", "set", "lo", "up"});
    must({"-n", client, "link", "add", clientVeth, "type", "veth", "peer", "name", upstreamVeth, "netns",
          upstream});
    must({"-n", client, "addr", "add", std::string(kClientV4) + "/24", "dev", clientVeth});
    must({"-n", client, "addr", "add", std::string(kClientV6) + "/64", "dev", clientVeth, "nodad"});
    must({"-n", upstream, "addr", "add", std::string(kUpstreamV4) + "/24", "dev", upstreamVeth});
    must({"-n", upstream, "addr", "add", std::string(kUpstreamV6) + "/64", "dev", upstreamVeth, "nodad"});
    must({"-n", client, "link", "set", clientVeth, "up"});
    must({"-n", upstream, "link", "set", upstreamVeth, "up"});
    must({"-n", client, "route", "add", "default", "via", kUpstreamV4});
    must({"-n", client, "-6", "route", "add", "default", "via", kUpstreamV6});
    // `ip netns exec` puts these over /etc/hosts and /etc/resolv.conf.
    writeFile("/etc/netns/" + upstream + "/hosts",
              std::string("127.0.0.1 localhost\n::1 localhost\n") + kUpstreamV4 + " " + kWebName + "\n");
    writeFile("/etc/netns/" + client + "/resolv.conf", std::string("nameserver ") + kUpstreamV4 + "\n");
  } catch (...) {
    teardown();
    throw;
  }
}

Lab::~Lab() {
  teardown();
}

// Errors are ignored, so this also works on a lab that was only partly built. It runs from both
// the constructor's failure path and the destructor.
void Lab::teardown() {
  // Deleting a namespace takes its interfaces (and routes) with it.
  for (const auto& ns : {client, upstream}) {
    ip({"netns", "del", ns});
    std::error_code ec;
    fs::remove_all("/etc/netns/" + ns, ec);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// ---- UpstreamSite --------------------------------------------------------------

namespace {

// Writes node.yaml into the lab folder: a mixed port of kNodePort, LAN access on all addresses so
// the client namespace can connect, and direct mode. It returns the argv, with the lab's "node"
// folder as working directory.
std::vector<std::string> nodeCommand(const Lab& lab, const std::string& core) {
  const fs::path config = lab.dir / "node.yaml";
  std::ofstream(config) << "mixed-port: " << UpstreamSite::kNodePort
                        << "\nallow-lan: true\nbind-address: '*'\nmode: direct\nlog-level: info\n";
  return {core, "-d", (lab.dir / "node").string(), "-f", config.string()};
}

}  // namespace

// Members are built in declaration order: lab, then web, then node. nodeCommand reads lab.dir, so
// lab must stay first. If the start line does not appear within waitForOutput's 15 seconds, the
// constructor throws, and the members already built are destroyed in reverse order.
UpstreamSite::UpstreamSite(const std::string& coreExecutable)
    : web(lab.upstream, kWebPort),
      node(lab.upstream, nodeCommand(lab, coreExecutable), lab.dir / "node.log") {
  if (!node.waitForOutput("mixed proxy listening"))
    throw std::runtime_error("the node did not start: " + node.output());
}

// Queries over netlink in the calling thread's namespace. Rules count if they use the auto-route
// table or the auto-route priority; routes count only in that table. Each line starts with "IPv4 "
// or "IPv6 ", so an empty result means no entries are left.
std::vector<std::string> autoRouteEntries() {
  namespace rc = miraxo::refcore;
  std::vector<std::string> found;
  rc::nl::RouteSocket rt;
  for (int family : {AF_INET, AF_INET6}) {
    const std::string name = family == AF_INET ? "IPv4 " : "IPv6 ";
    for (const auto& r : rt.rules(family))
      if (r.table == rc::kAutoRouteTable || r.priority == rc::kAutoRoutePriority)
        found.push_back(name + "rule " + std::to_string(r.priority) + " table " + std::to_string(r.table));
    for (const auto& r : rt.routes(family))
      if (r.table == rc::kAutoRouteTable) found.push_back(name + "route in table " + std::to_string(r.table));
  }
  return found;
}

}  // namespace e2e::netns
