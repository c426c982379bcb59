#include "platform/linux/ipc_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "logger.h"
#include "platform/process.h"

namespace miraxo::tun {
namespace {

// How many accepted connections may wait for a task; kBindAttempts is the number of bind tries,
// one second apart.
constexpr size_t kQueueCapacity = 8;
constexpr int kBindAttempts = 5;

// Milliseconds left for poll, clamped to 0 once the deadline has passed; callers treat 0 as timed
// out rather than polling without waiting.
int pollTimeout(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::optional<std::string> readLine(int fd, std::chrono::steady_clock::time_point deadline, size_t maxBytes,
                                    int cancelFd) {
  std::string line;
  char buf[4096];
  for (;;) {
    // A cancelFd of -1 polls only the socket, since the count passed to poll then leaves out the
    // second entry.
    pollfd p[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int timeout = pollTimeout(deadline);
    if (timeout == 0) return std::nullopt;
    const int n = ::poll(p, cancelFd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    // A timeout, a poll error or any event on the cancel descriptor ends the read with nothing.
    if (n <= 0 || (cancelFd >= 0 && p[1].revents != 0)) return std::nullopt;
    // Peek so that nothing after the line is consumed (the rest is never read anyway).
    const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_PEEK);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // End of stream: a partial line without a line feed is returned as the last line, an empty one
    // is not.
    if (got == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    const auto* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(got)));
    // Consumes exactly up to and including the line feed, or the whole peeked chunk when there is
    // none. Example: peeking "ab\ncd" takes 3 bytes and appends "ab".
    const size_t take = nl ? static_cast<size_t>(nl - buf) + 1 : static_cast<size_t>(got);
    if (::recv(fd, buf, take, 0) != static_cast<ssize_t>(take)) return std::nullopt;
    line.append(buf, nl ? take - 1 : take);
    if (nl) break;
    // Example with maxBytes 4: "abcde" with no line feed yet is 5 bytes and continues, since it
    // might be "abcd\r"; a sixth byte ends the read.
    if (line.size() > maxBytes + 1) return std::nullopt;  // +1: room for a carriage return
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Checked after the carriage return is dropped, so a line of exactly maxBytes followed by "\r\n"
  // is accepted.
  if (line.size() > maxBytes) return std::nullopt;
  return line;
}

// Each send waits for the socket to be writable within the deadline; MSG_NOSIGNAL turns a closed
// peer into an error instead of SIGPIPE.
bool writeAll(int fd, const std::string& data, std::chrono::steady_clock::time_point deadline) {
  size_t done = 0;
  while (done < data.size()) {
    pollfd p{fd, POLLOUT, 0};
    const int timeout = pollTimeout(deadline);
    if (timeout == 0 || ::poll(&p, 1, timeout) <= 0) return false;
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Shared by the accept and serve threads under one mutex; the condition variable wakes accept when
// room appears and serve when a descriptor arrives, and stopping ends both waits.
struct IpcServer::Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<int> fds;
  bool stopping = false;
};

IpcServer::IpcServer(LineHandler handler, TaskGroup& tasks, std::chrono::milliseconds deadline)
    : _handler(std::move(handler)), _tasks(tasks), _deadline(deadline), _queue(std::make_unique<Queue>()) {
  // Readable once stop writes to it; it is never read, so it stays signalled for every later poll
  // that includes it.
  _stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// stop runs first, so the accept and serve threads have finished before the eventfd is closed.
IpcServer::~IpcServer() {
  stop();
  if (_stopFd >= 0) ::close(_stopFd);
}

std::string IpcServer::listen(std::uint16_t port, Sleeper& sleeper) {
  const std::string address = std::string("127.0.0.1:") + std::to_string(port);
  std::string lastError;
  for (int attempt = 1; attempt <= kBindAttempts; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Every answered request leaves the port in TIME_WAIT on our side (we close first); without
    // this a restart within a minute of serving could not bind. A live listener still blocks a
    // second instance (SO_REUSEADDR is not SO_REUSEPORT).
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd, SOMAXCONN) == 0) {
      socklen_t len = sizeof addr;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
      _listenFd = fd;
      // With port 0 the kernel picks the port; getsockname reads it back so the real port is
      // stored.
      _port = ntohs(addr.sin_port);
      logf("ipc: listening on 127.0.0.1:%u (attempt %d/%d)", _port, attempt, kBindAttempts);
      return {};
    }
    lastError = errnoText(errno);
    if (fd >= 0) ::close(fd);
    logf("ipc: listen attempt %d/%d on %s failed: %s", attempt, kBindAttempts, address.c_str(),
         lastError.c_str());
    // An interrupted sleep abandons the remaining attempts.
    if (attempt < kBindAttempts && !sleeper.sleepFor(std::chrono::seconds(1))) break;
  }
  return "ipc: could not bind " + address + " after 5 attempts";
}

void IpcServer::run() {
  _acceptThread = std::thread([this] { acceptLoop(); });
  _serveThread = std::thread([this] { serveLoop(); });
}

// Also called by the destructor: threads already joined are skipped and the listener is closed
// only once.
void IpcServer::stop() {
  if (_stopFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(_stopFd, &one, sizeof one);
  }
  {
    std::lock_guard lock(_queue->mutex);
    _queue->stopping = true;
  }
  _queue->cv.notify_all();
  // Joined before the listener closes, so the accept thread is no longer polling it.
  if (_acceptThread.joinable()) _acceptThread.join();
  if (_serveThread.joinable()) _serveThread.join();
  if (_listenFd >= 0) {
    ::close(_listenFd);
    _listenFd = -1;
  }
  std::lock_guard lock(_queue->mutex);
  // Connections accepted but never handed to a task are closed here without a reply.
  for (int fd : _queue->fds) ::close(fd);
  _queue->fds.clear();
}

// Accepts into a queue of at most 8 connections; a full queue pauses accepting.
void IpcServer::acceptLoop() {
  for (;;) {
    {
      std::unique_lock lock(_queue->mutex);
      // Waits while 8 connections are queued, leaving further clients in the kernel's backlog.
      _queue->cv.wait(lock, [this] { return _queue->stopping || _queue->fds.size() < kQueueCapacity; });
      if (_queue->stopping) return;
    }
    pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop eventfd wins even when a connection is also ready.
    if (fds[1].revents != 0) return;
    const int conn = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
      // These errors mean nothing was accepted this round; any other error ends accepting for
      // good.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      logf("ipc: accept failed: %s", errnoText(errno).c_str());
      return;
    }
    {
      std::lock_guard lock(_queue->mutex);
      _queue->fds.push_back(conn);
    }
    _queue->cv.notify_all();
  }
}

void IpcServer::serveLoop() {
  for (;;) {
    int fd;
    {
      std::unique_lock lock(_queue->mutex);
      _queue->cv.wait(lock, [this] { return _queue->stopping || !_queue->fds.empty(); });
      if (_queue->stopping) return;
      fd = _queue->fds.front();
      _queue->fds.pop_front();
    }
    // Wakes the accept loop, which may be waiting for room in a full queue.
    _queue->cv.notify_all();
    // If no task can be started, the connection is closed unanswered.
    if (!_tasks.spawn([this, fd] { handleConnection(fd); })) {
      logf("ipc: no thread for a connection, dropping it");
      ::close(fd);
    }
  }
}

void IpcServer::handleConnection(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + _deadline;
  // A stop ends the wait for a request line: a silent client must not hold the service up.
  if (auto line = readLine(fd, deadline, kMaxLineBytes, _stopFd)) {
    std::string reply;
    try {
      // The handler gets the request line and the descriptor; an exception becomes a generic error
      // reply with an empty id.
      reply = _handler(*line, fd);
    } catch (const std::exception& e) {
      logf("ipc: handler failed: %s", e.what());
      reply = "{\"id\":\"\",\"ok\":false,\"error\":\"internal_error\"}\n";
    }
    // A failed or late write is ignored and the connection is closed either way; a connection that
    // sent no line gets no reply.
    writeAll(fd, reply, deadline);
  }
  ::close(fd);
}

}  // namespace miraxo::tun
