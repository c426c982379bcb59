#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "address.h"

namespace miraxo::refcore {

std::string SockAddr::toString() const {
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
    int e = errno;
    ::close(fd);
    throw std::runtime_error("cannot listen on " + formatHostPort(host, port) + ": " + std::strerror(e));
  }
  return fd;
}

int connectNonBlocking(const SockAddr& addr) {
  int fd = ::socket(addr.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  setNoDelay(fd);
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
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return out;
  }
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
      if (_stopping) return;
      job = std::move(_jobs.front());
      _jobs.pop_front();
    }
    if (job.requester.expired()) continue;
    std::string error;
    auto addrs = resolveBlocking(job.host, job.port, error);
    _poster->post([job = std::move(job), addrs = std::move(addrs), error]() mutable {
      if (!job.requester.expired()) job.cb(std::move(addrs), error);
    });
  }
}

}  // namespace miraxo::refcore
