/*
 * Pumps bytes between a client socket and a remote socket in both directions without blocking.
 * Each direction first sends bytes held in pending, then drains its pipe, then shuts the
 * destination's write side after end of input, and only then reads more, by splice into a pipe or,
 * in copy mode, by recv into pending. A hard error in either direction fails the whole relay; it
 * finishes once both directions have shut their write side.
 */
#include "relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace miraxo::refcore {
namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr int kPipeSize = 256 * 1024;
constexpr int kRoundsPerWake = 32;  // fairness between connections

bool wouldBlock(int e) {
  return e == EAGAIN || e == EWOULDBLOCK;
}

}  // namespace

Relay::Relay(int clientFd, int remoteFd, std::string toRemote, std::string toClient, TrafficSink up,
             TrafficSink down) {
  _dirs[0].src = clientFd;
  _dirs[0].dst = remoteFd;
  _dirs[0].pending = std::move(toRemote);
  _dirs[0].counter = up;
  _dirs[1].src = remoteFd;
  _dirs[1].dst = clientFd;
  _dirs[1].pending = std::move(toClient);
  _dirs[1].counter = down;
}

Relay::~Relay() {
  // Only the pipes are closed here; the two sockets are left untouched.
  for (auto& d : _dirs)
    for (int fd : d.pipe)
      if (fd >= 0) ::close(fd);
}

bool Relay::pumpDirection(Direction& d) {
  d.busy = false;
  for (int round = 0; round < kRoundsPerWake; ++round) {
    if (!d.pending.empty()) {
      ssize_t n = ::send(d.dst, d.pending.data(), d.pending.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (wouldBlock(errno)) return true;
        return false;
      }
      // A partial send removes only the bytes written; the rest goes out in a later round.
      d.pending.erase(0, static_cast<size_t>(n));
      // Bytes are counted when written to the destination, not when read from the source.
      d.counter.add(static_cast<uint64_t>(n));
      continue;
    }
    if (d.inPipe > 0) {
      ssize_t n = ::splice(d.pipe[0], nullptr, d.dst, nullptr, d.inPipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n < 0) {
        if (wouldBlock(errno)) return true;
        return false;
      }
      d.inPipe -= static_cast<size_t>(n);
      d.counter.add(static_cast<uint64_t>(n));
      continue;
    }
    // End of input is acted on only after pending and the pipe are empty, so the shutdown never
    // cuts off queued data.
    if (d.eof) {
      if (!d.shut) {
        ::shutdown(d.dst, SHUT_WR);
        d.shut = true;
      }
      return true;
    }
    if (d.copyMode) {
      char buf[16 * 1024];
      ssize_t n = ::recv(d.src, buf, sizeof buf, 0);
      if (n < 0) {
        if (wouldBlock(errno)) return true;
        return false;
      }
      // recv returning 0 means the source closed its sending side.
      if (n == 0)
        d.eof = true;
      else
        d.pending.assign(buf, static_cast<size_t>(n));
      continue;
    }
    // Pipes are made on first use, so idle tunnels cost no descriptors.
    if (d.pipe[0] < 0) {
      if (::pipe2(d.pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        // Without a pipe this direction copies through user space from then on.
        d.copyMode = true;
        continue;
      }
      ::fcntl(d.pipe[1], F_SETPIPE_SZ, kPipeSize);
    }
    ssize_t n = ::splice(d.src, nullptr, d.pipe[1], nullptr, kChunk, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) {
      if (wouldBlock(errno)) return true;
      // A source that cannot be spliced switches this direction to copy mode for good; the pipe
      // stays open until the destructor.
      if (errno == EINVAL || errno == ENOSYS) {
        d.copyMode = true;
        continue;
      }
      return false;
    }
    if (n == 0)
      d.eof = true;
    else
      d.inPipe += static_cast<size_t>(n);
  }
  // Out of rounds with work left: the others get their turn first.
  d.busy = true;
  return true;
}

// Both directions are pumped on every call, client to remote first, and a failure in the first
// skips the second.
Relay::State Relay::pump() {
  for (auto& d : _dirs)
    if (!pumpDirection(d)) return State::Failed;
  if (_dirs[0].shut && _dirs[1].shut) return State::Finished;
  return State::Running;
}

}  // namespace miraxo::refcore
