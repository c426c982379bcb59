/*
 * Serves DNS queries framed on one TCP connection. onIo drains the socket into _in, and
 * readQueries answers each complete frame into _out. flush then writes _out until the socket would
 * block, and write interest is requested only while output is pending. close() unregisters the
 * slot and reports through _onClosed; the descriptor itself is closed only by the destructor.
 */
#include "dns_tcp_session.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "tun_stack.h"

namespace miraxo::refcore {
namespace {

constexpr std::chrono::seconds kIdle{10};
// Bounds both the unparsed input and the unsent output; a client that goes past either loses the
// session.
constexpr size_t kMaxPending = 64 * 1024;

}  // namespace

DnsTcpSession::DnsTcpSession(EventLoop& loop, int fd, FakeIpPool& pool, bool answerAaaa,
                             std::function<void()> onClosed)
    : _loop(loop), _pool(pool), _answerAaaa(answerAaaa), _onClosed(std::move(onClosed)) {
  _slot.fd = fd;
}

DnsTcpSession::~DnsTcpSession() {
  if (_idle) _loop.cancelTimer(_idle);
  _loop.remove(_slot);
  if (_slot.fd >= 0) ::close(_slot.fd);
}

void DnsTcpSession::start() {
  _slot.onEvent = [this](uint32_t ev) { onIo(ev); };
  _loop.setInterest(_slot, EPOLLIN);
  armIdleTimer();
}

void DnsTcpSession::armIdleTimer() {
  if (_idle) _loop.cancelTimer(_idle);
  _idle = _loop.addTimer(kIdle, [this] {
    // The timer has already fired and left the loop's table, so the id is cleared before close()
    // would cancel it.
    _idle = 0;
    close();
  });
}

void DnsTcpSession::close() {
  if (_closed) return;
  _closed = true;
  if (_idle) {
    _loop.cancelTimer(_idle);
    _idle = 0;
  }
  _loop.remove(_slot);
  _onClosed();
}

void DnsTcpSession::onIo(uint32_t events) {
  if (_closed) return;
  // A false from readQueries ends the session without a further flush here. Otherwise output is
  // flushed at once, and interest includes EPOLLOUT only if bytes remain.
  if ((events & EPOLLIN) && !readQueries()) return close();
  if (!flush()) return close();
  _loop.setInterest(_slot, _out.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT);
}

// False when the session is to end (client done, error or a bad frame).
bool DnsTcpSession::readQueries() {
  char buf[8192];
  bool eof = false;
  for (;;) {
    // Reads until the socket would block, so one wakeup consumes everything available.
    const ssize_t n = ::recv(_slot.fd, buf, sizeof buf, 0);
    if (n > 0) {
      _in.append(buf, static_cast<size_t>(n));
      if (_in.size() > kMaxPending) return false;
      continue;
    }
    if (n == 0)
      eof = true;
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
      return false;
    break;
  }
  while (_in.size() >= 2) {
    // The 2-byte big-endian prefix: bytes 0x00 0x1d announce a 29-byte message.
    const size_t len = (size_t(uint8_t(_in[0])) << 8) | uint8_t(_in[1]);
    if (len == 0) return false;
    if (_in.size() < 2 + len) break;
    const std::span<const uint8_t> query(reinterpret_cast<const uint8_t*>(_in.data()) + 2, len);
    const auto answer = answerDnsQuery(query, _pool, _answerAaaa, 1, FakeIpPool::Clock::now());
    // An empty answer is not framed, so the client receives nothing for that query.
    if (!answer.empty()) {
      _out += static_cast<char>(answer.size() >> 8);
      _out += static_cast<char>(answer.size() & 0xff);
      _out.append(reinterpret_cast<const char*>(answer.data()), answer.size());
    }
    _in.erase(0, 2 + len);
    // Only a complete query restarts the idle timer; partial bytes do not.
    armIdleTimer();
  }
  if (_out.size() > kMaxPending) return false;
  // Answers to the last queries still go out after the client's close.
  if (eof) {
    flush();
    return false;
  }
  return true;
}

bool DnsTcpSession::flush() {
  while (!_out.empty()) {
    const ssize_t n = ::send(_slot.fd, _out.data(), _out.size(), MSG_NOSIGNAL);
    // Would-block keeps the rest for the next EPOLLOUT; any other send error ends the session.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    _out.erase(0, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace miraxo::refcore
