#include "event_loop.hpp"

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
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(work));
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(eventFd_, &one, sizeof one);
    return true;
}

std::vector<std::function<void()>> LoopPoster::take() {
    std::lock_guard lock(mutex_);
    uint64_t value;
    [[maybe_unused]] auto n = ::read(eventFd_, &value, sizeof value);
    return std::exchange(queue_, {});
}

void LoopPoster::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
}

EventLoop::EventLoop() {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd_ < 0 || eventFd_ < 0)
        throw std::runtime_error(std::string("cannot create event loop: ") + std::strerror(errno));
    poster_ = std::make_shared<LoopPoster>(eventFd_);
    wakeSlot_.fd = eventFd_;
    wakeSlot_.onEvent = [this](uint32_t) {
        for (auto& work : poster_->take()) work();
    };
    setInterest(wakeSlot_, EPOLLIN);
}

EventLoop::~EventLoop() {
    // The poster stays valid for late workers; its eventfd is closed here, so
    // it must never be written again.
    poster_->close();
    ::close(eventFd_);
    ::close(epollFd_);
}

void EventLoop::setInterest(IoSlot& slot, uint32_t events) {
    if (slot.fd < 0) return;
    if (events == 0) {
        remove(slot);
        return;
    }
    if (slot.registered && slot.events == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = &slot;
    int op = slot.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(epollFd_, op, slot.fd, &ev) != 0)
        throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    slot.registered = true;
    slot.events = events;
}

void EventLoop::remove(IoSlot& slot) {
    if (slot.registered && slot.fd >= 0) epoll_ctl(epollFd_, EPOLL_CTL_DEL, slot.fd, nullptr);
    slot.registered = false;
    slot.events = 0;
}

EventLoop::TimerId EventLoop::addTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
    TimerId id = nextTimer_++;
    auto due = Clock::now() + delay;
    timers_.emplace(std::make_pair(due, id), std::move(fn));
    timerDue_.emplace(id, due);
    return id;
}

void EventLoop::cancelTimer(TimerId id) {
    auto it = timerDue_.find(id);
    if (it == timerDue_.end()) return;
    timers_.erase({it->second, id});
    timerDue_.erase(it);
}

void EventLoop::defer(std::function<void()> fn) { deferred_.push_back(std::move(fn)); }

int EventLoop::timeoutMs() const {
    if (!deferred_.empty() || !soon_.empty()) return 0;
    if (timers_.empty()) return -1;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(timers_.begin()->first.first - Clock::now());
    return wait.count() < 0 ? 0 : static_cast<int>(wait.count()) + 1;
}

void EventLoop::runTimers() {
    auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first.first <= now && !stopped_) {
        auto node = timers_.extract(timers_.begin());
        timerDue_.erase(node.key().second);
        node.mapped()();
    }
}

void EventLoop::runDeferred() {
    while (!deferred_.empty()) {
        auto batch = std::exchange(deferred_, {});
        for (auto& fn : batch) fn();
    }
}

void EventLoop::run() {
    epoll_event events[128];
    while (!stopped_) {
        int n = epoll_wait(epollFd_, events, 128, timeoutMs());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
        }
        for (int i = 0; i < n && !stopped_; ++i) {
            auto* slot = static_cast<IoSlot*>(events[i].data.ptr);
            // A slot removed earlier in this round is still alive (deferred
            // destruction) but no longer interested.
            if (slot->registered && slot->onEvent) slot->onEvent(events[i].events);
        }
        runDeferred();
        for (auto& fn : std::exchange(soon_, {})) {
            if (stopped_) break;
            fn();
        }
        runDeferred();
        runTimers();
        runDeferred();
    }
}

}  // namespace miraxo::refcore
