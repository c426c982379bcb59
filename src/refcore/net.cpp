/*
 * Wraps socket addresses, listening and outbound sockets, and name resolution. Outbound sockets
 * pass through a process-wide policy (mark, uplink device, refused ranges) guarded by one mutex.
 * Each blocking lookup registers its name in a shared set while it runs, so own_lookups::pending
 * can recognise the core's own queries. Resolver queues jobs for worker threads, which call
 * resolveBlocking and post each answer back through the loop poster, checking the requester's weak
 * pointer before the lookup and again before the callback.
 */
#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>

#include "address.h"

namespace miraxo::refcore {

std::string SockAddr::toString() const {
  // An address of any other family leaves the buffer empty, which gives an empty host with port 0.
  char buf[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  } else if (storage.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
  }
  return formatHostPort(buf, port());
}

uint16_t SockAddr::port() const {
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

// Copies the raw address bytes in network order; families other than IPv4 and IPv6 give no
// address.
std::optional<IpAddr> SockAddr::ip() const {
  IpAddr ip;
  if (storage.ss_family == AF_INET) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, 4);
    return ip;
  }
  if (storage.ss_family == AF_INET6) {
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

uint16_t boundPort(int fd) {
  SockAddr a;
  a.length = sizeof a.storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.length);
  return a.port();
}

// Only literal IPv4 or IPv6 text succeeds. out is reset first, and length is set to the family's
// sockaddr size so the result can go straight to bind or connect.
bool numericAddress(const std::string& host, uint16_t port, SockAddr& out) {
  auto ip = IpAddr::parse(host);
  if (!ip) return false;
  out = SockAddr{};
  if (!ip->v6) {
    auto* a = reinterpret_cast<sockaddr_in*>(&out.storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    std::memcpy(&a->sin_addr, ip->bytes.data(), 4);
    out.length = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out.storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    std::memcpy(&a->sin6_addr, ip->bytes.data(), 16);
    out.length = sizeof(sockaddr_in6);
  }
  return true;
}

int listenTcp(const std::string& host, uint16_t port) {
  SockAddr addr;
  if (!numericAddress(host, port, addr))
    throw std::runtime_error("cannot listen on " + host + ": not an address");
  int fd = ::socket(addr.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr.storage), addr.length) != 0 || ::listen(fd, 1024) != 0) {
    // errno is saved before close, which may overwrite it.
    int e = errno;
    ::close(fd);
    throw std::runtime_error("cannot listen on " + formatHostPort(host, port) + ": " + std::strerror(e));
  }
  return fd;
}

namespace {

std::mutex policyMutex;
OutboundPolicy policy;

std::mutex lookupMutex;
std::multiset<std::string> lookups;

// Registers a name for as long as the core's own lookup of it runs.
class OwnLookup {
 public:
  // Names are lowercased and stripped of trailing dots, so "Example.COM." is stored as
  // "example.com".
  explicit OwnLookup(const std::string& host) : _name(host) {
    for (auto& c : _name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!_name.empty() && _name.back() == '.') _name.pop_back();
    std::lock_guard lock(lookupMutex);
    // The multiset keeps one entry per running lookup; erasing by the saved iterator removes only
    // this entry when two lookups of the same name overlap.
    _it = lookups.insert(_name);
  }
  ~OwnLookup() {
    std::lock_guard lock(lookupMutex);
    lookups.erase(_it);
  }
  OwnLookup(const OwnLookup&) = delete;
  OwnLookup& operator=(const OwnLookup&) = delete;

 private:
  std::string _name;
  std::multiset<std::string>::iterator _it;
};

}  // namespace

namespace own_lookups {

// The resolver may have appended a search domain to the name.
bool pending(const std::string& queryName) {
  std::lock_guard lock(lookupMutex);
  // Matches the name itself or the name followed by a further label: with "example.com" pending,
  // "example.com" and "example.com.lan" match but "example.community" does not.
  for (const auto& n : lookups) {
    if (queryName == n) return true;
    if (queryName.size() > n.size() && queryName.compare(0, n.size(), n) == 0 && queryName[n.size()] == '.')
      return true;
  }
  return false;
}

}  // namespace own_lookups

void setOutboundPolicy(OutboundPolicy p) {
  std::lock_guard lock(policyMutex);
  policy = std::move(p);
}

void setOutboundDevices(const std::string& device4, const std::string& device6) {
  std::lock_guard lock(policyMutex);
  policy.device4 = device4;
  policy.device6 = device6;
}

void setOutboundRefused(std::vector<Cidr> refused) {
  std::lock_guard lock(policyMutex);
  policy.refused = std::move(refused);
}

bool applyOutboundPolicy(int fd, const SockAddr& dest) {
  std::lock_guard lock(policyMutex);
  // With no mark and no refused range, this returns before the device binding, so device settings
  // alone have no effect.
  if (policy.mark == 0 && policy.refused.empty()) return true;
  const auto ip = dest.ip();
  if (ip) {
    for (const auto& c : policy.refused)
      if (c.contains(*ip)) {
        // A refused destination fails like an unreachable network, so callers see an ordinary
        // connect error.
        errno = ENETUNREACH;
        return false;
      }
  }
  if (policy.mark != 0 && ::setsockopt(fd, SOL_SOCKET, SO_MARK, &policy.mark, sizeof policy.mark) != 0)
    return false;
  // Local networks may sit on other interfaces than the uplink.
  const std::string& device = dest.storage.ss_family == AF_INET6 ? policy.device6 : policy.device4;
  // Binding applies only to non-private destinations; the setsockopt result is ignored.
  if (!device.empty() && ip && !isPrivateAddress(*ip))
    ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size()));
  return true;
}

int connectNonBlocking(const SockAddr& addr) {
  int fd = ::socket(addr.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!applyOutboundPolicy(fd, addr)) {
    int e = errno;
    ::close(fd);
    // The errno from the failed step is restored after close, so the caller reads the real cause.
    errno = e;
    return -1;
  }
  setNoDelay(fd);
  // EINPROGRESS is the normal result of a non-blocking connect; completion shows up later when the
  // socket becomes writable.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.storage), addr.length) != 0 &&
      errno != EINPROGRESS) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

void setNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::vector<SockAddr> resolveBlocking(const std::string& host, uint16_t port, std::string& error) {
  std::vector<SockAddr> out;
  SockAddr numeric;
  if (numericAddress(host, port, numeric)) {
    out.push_back(numeric);
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_ADDRCONFIG returns only the address families for which the host has a configured address.
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  // Held for the whole getaddrinfo call, so the system resolver's queries for this name count as
  // the core's own.
  OwnLookup mark(host);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return out;
  }
  // Keeps the resolver's order of answers; each entry's length comes from ai_addrlen.
  for (auto* p = res; p; p = p->ai_next) {
    SockAddr a;
    std::memcpy(&a.storage, p->ai_addr, p->ai_addrlen);
    a.length = p->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(res);
  if (out.empty()) error = "cannot resolve " + host + ": no address";
  return out;
}

Resolver::Resolver(std::shared_ptr<LoopPoster> poster, int threads) : _poster(std::move(poster)) {
  for (int i = 0; i < threads; ++i) _threads.emplace_back([this] { work(); });
}

Resolver::~Resolver() {
  {
    std::lock_guard lock(_mutex);
    // Pending jobs are dropped, and their callbacks never run.
    _stopping = true;
    _jobs.clear();
  }
  _cv.notify_all();
  // A thread stuck in getaddrinfo finishes its one lookup and leaves; its
  // answer is dropped by the closed poster.
  for (auto& t : _threads) t.join();
}

void Resolver::resolve(const std::string& host, uint16_t port, std::weak_ptr<void> requester, Callback cb) {
  {
    std::lock_guard lock(_mutex);
    _jobs.push_back(Job{host, port, std::move(requester), std::move(cb)});
  }
  _cv.notify_one();
}

void Resolver::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(_mutex);
      _cv.wait(lock, [this] { return _stopping || !_jobs.empty(); });
      // Stopping is checked before a job is taken, so a thread leaves even when jobs remain.
      if (_stopping) return;
      job = std::move(_jobs.front());
      _jobs.pop_front();
    }
    // Lookups whose requester is already gone are skipped; the posted callback checks again,
    // because the requester may vanish during the lookup.
    if (job.requester.expired()) continue;
    std::string error;
    auto addrs = resolveBlocking(job.host, job.port, error);
    _poster->post([job = std::move(job), addrs = std::move(addrs), error]() mutable {
      if (!job.requester.expired()) job.cb(std::move(addrs), error);
    });
  }
}

}  // namespace miraxo::refcore
