/*
 * Runs one thread's I/O dispatch over epoll, with timers, deferred work, next-round work, and a
 * mutex-guarded queue that other threads fill through LoopPoster. Posting writes the eventfd,
 * whose slot wakes epoll_wait and runs the taken batch on the loop thread. Each round of run()
 * dispatches ready slots, then deferred work, then the soon list, then due timers, and drains
 * deferred work after each stage. Timers live in a map ordered by due time and id, and _timerDue
 * gives cancelTimer the key for an id.
 */
#include "event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace miraxo::refcore {

bool LoopPoster::post(std::function<void()> work) {
  std::lock_guard lock(_mutex);
  if (_closed) return false;
  _queue.push_back(std::move(work));
  uint64_t one = 1;
  // The write happens under the mutex, so once close() has run no post can touch the eventfd that
  // the destructor then closes.
  [[maybe_unused]] auto n = ::write(_eventFd, &one, sizeof one);
  return true;
}

std::vector<std::function<void()>> LoopPoster::take() {
  std::lock_guard lock(_mutex);
  uint64_t value;
  // Reading the non-blocking eventfd resets its counter, so many posts cost one wakeup; a read
  // with nothing pending just fails.
  [[maybe_unused]] auto n = ::read(_eventFd, &value, sizeof value);
  return std::exchange(_queue, {});
}

void LoopPoster::close() {
  std::lock_guard lock(_mutex);
  _closed = true;
  _queue.clear();
}

EventLoop::EventLoop() {
  _epollFd = epoll_create1(EPOLL_CLOEXEC);
  _eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (_epollFd < 0 || _eventFd < 0)
    throw std::runtime_error(std::string("cannot create event loop: ") + std::strerror(errno));
  _poster = std::make_shared<LoopPoster>(_eventFd);
  _wakeSlot.fd = _eventFd;
  _wakeSlot.onEvent = [this](uint32_t) {
    for (auto& work : _poster->take()) work();
  };
  setInterest(_wakeSlot, EPOLLIN);
}

EventLoop::~EventLoop() {
  // The poster stays valid for late workers; its eventfd is closed here, so
  // it must never be written again.
  _poster->close();
  ::close(_eventFd);
  ::close(_epollFd);
}

void EventLoop::setInterest(IoSlot& slot, uint32_t events) {
  if (slot.fd < 0) return;
  if (events == 0) {
    remove(slot);
    return;
  }
  // Unchanged interest costs no system call.
  if (slot.registered && slot.events == events) return;
  epoll_event ev{};
  ev.events = events;
  // epoll hands back the slot's address, so a slot must not move while it is registered.
  ev.data.ptr = &slot;
  int op = slot.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (epoll_ctl(_epollFd, op, slot.fd, &ev) != 0)
    throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
  slot.registered = true;
  slot.events = events;
}

void EventLoop::remove(IoSlot& slot) {
  if (slot.registered && slot.fd >= 0) epoll_ctl(_epollFd, EPOLL_CTL_DEL, slot.fd, nullptr);
  slot.registered = false;
  slot.events = 0;
}

EventLoop::TimerId EventLoop::addTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
  TimerId id = _nextTimer++;
  auto due = Clock::now() + delay;
  // The id in the key keeps timers due at the same instant distinct and fires them in creation
  // order.
  _timers.emplace(std::make_pair(due, id), std::move(fn));
  _timerDue.emplace(id, due);
  return id;
}

void EventLoop::cancelTimer(TimerId id) {
  auto it = _timerDue.find(id);
  if (it == _timerDue.end()) return;
  _timers.erase({it->second, id});
  _timerDue.erase(it);
}

void EventLoop::defer(std::function<void()> fn) {
  _deferred.push_back(std::move(fn));
}

int EventLoop::timeoutMs() const {
  if (!_deferred.empty() || !_soon.empty()) return 0;
  if (_timers.empty()) return -1;
  auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(_timers.begin()->first.first - Clock::now());
  // The cast truncates, so one millisecond is added to avoid waking just before the due time; for
  // example, 2.4 ms left gives 3.
  return wait.count() < 0 ? 0 : static_cast<int>(wait.count()) + 1;
}

void EventLoop::runTimers() {
  auto now = Clock::now();
  while (!_timers.empty() && _timers.begin()->first.first <= now && !_stopped) {
    // The node leaves both maps before its callback runs, so the callback may add timers or cancel
    // its own id without effect on this loop.
    auto node = _timers.extract(_timers.begin());
    _timerDue.erase(node.key().second);
    node.mapped()();
  }
}

void EventLoop::runDeferred() {
  while (!_deferred.empty()) {
    // Work deferred by deferred work runs in the same drain, until none is left.
    auto batch = std::exchange(_deferred, {});
    for (auto& fn : batch) fn();
  }
}

void EventLoop::run() {
  epoll_event events[128];
  while (!_stopped) {
    int n = epoll_wait(_epollFd, events, 128, timeoutMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
    }
    for (int i = 0; i < n && !_stopped; ++i) {
      auto* slot = static_cast<IoSlot*>(events[i].data.ptr);
      // A slot removed earlier in this round is still alive (deferred
      // destruction) but no longer interested.
      if (slot->registered && slot->onEvent) slot->onEvent(events[i].events);
    }
    runDeferred();
    // Swapping the list out means work queued by a soon callback waits for the next round.
    for (auto& fn : std::exchange(_soon, {})) {
      if (_stopped) break;
      fn();
    }
    runDeferred();
    runTimers();
    runDeferred();
  }
}

}  // namespace miraxo::refcore
