/*
 * Runs timers on a virtual clock, the _elapsed offset, which moves only in advance,
 * advanceUntilIdle and when a due timer fires. Timers are entries in the _entries vector:
 * _fireNext picks the earliest one due at or before a bound, ties going to the lower start
 * sequence, and advance, runPending and advanceUntilIdle call it in a loop. Each handle shares its
 * entry's State, so cancel() marks the entry inactive and _prune drops it before the next scan.
 * Both clocks are a fixed base plus _elapsed.
 */
#include "app/async/virtual_scheduler.h"

#include <QCoreApplication>
#include <algorithm>

namespace miraxo {

using std::chrono::milliseconds;

// The monotonic clock starts one hour after the steady_clock epoch and then moves only with
// _elapsed.
VirtualScheduler::VirtualScheduler(std::chrono::system_clock::time_point wallBase)
    : _wallBase(wallBase), _monoBase(std::chrono::steady_clock::time_point(std::chrono::hours(1))) {}

VirtualScheduler::~VirtualScheduler() {
  // Handles may outlive the scheduler; they must not claim to be pending.
  for (auto& e : _entries) e.state->active = false;
}

std::chrono::system_clock::time_point VirtualScheduler::defaultWallBase() {
  // 2025-03-01T12:00:00Z
  return std::chrono::system_clock::time_point(std::chrono::seconds(1740830400));
}

std::chrono::system_clock::time_point VirtualScheduler::now() const {
  return _wallBase + std::chrono::duration_cast<std::chrono::system_clock::duration>(_elapsed);
}

std::chrono::steady_clock::time_point VirtualScheduler::monotonicNow() const {
  return _monoBase + std::chrono::duration_cast<std::chrono::steady_clock::duration>(_elapsed);
}

void VirtualScheduler::setNow(std::chrono::system_clock::time_point wallNow) {
  // Keeps _elapsed as it is and shifts the base so that now() returns wallNow: with 5 s elapsed,
  // _wallBase becomes wallNow minus 5 s.
  _wallBase = wallNow - std::chrono::duration_cast<std::chrono::system_clock::duration>(_elapsed);
}

TimerHandle VirtualScheduler::singleShot(milliseconds delay, std::function<void()> callback) {
  return _add(std::max(delay, milliseconds(0)), milliseconds(0), std::move(callback));
}

TimerHandle VirtualScheduler::periodic(milliseconds interval, std::function<void()> callback) {
  const auto period = std::max(interval, milliseconds(1));
  return _add(period, period, std::move(callback));
}

TimerHandle VirtualScheduler::_add(milliseconds delay, milliseconds period, std::function<void()> callback) {
  auto state = std::make_shared<TimerHandle::State>();
  // Every entry takes a fresh sequence number, re-armed periodic ones too, so a later sequence
  // means a later start in ties.
  _entries.push_back(Entry{_elapsed + delay, _nextSeq++, period, state,
                           std::make_shared<std::function<void()>>(std::move(callback))});
  return TimerHandle(state);
}

void VirtualScheduler::_prune() {
  std::erase_if(_entries, [](const Entry& e) { return !e.state->active; });
}

bool VirtualScheduler::_fireNext(milliseconds until) {
  _prune();
  auto next = std::min_element(_entries.begin(), _entries.end(), [](const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  });
  if (next == _entries.end() || next->due > until) return false;

  // Copied before erasing, because the callback may add entries and a push_back would invalidate
  // the iterator.
  Entry entry = *next;
  _entries.erase(next);
  // The max keeps time from running backwards; callbacks see now() at their own due time.
  _elapsed = std::max(_elapsed, entry.due);
  if (entry.period > milliseconds(0)) {
    // Re-armed before the callback runs so that a cancel inside it sticks.
    _entries.push_back(
        Entry{entry.due + entry.period, _nextSeq++, entry.period, entry.state, entry.callback});
  } else {
    // A single-shot timer is inactive before its callback runs, so a cancel() from inside the
    // callback does nothing.
    entry.state->active = false;
    entry.state->onCancel = nullptr;
  }
  (*entry.callback)();
  _processEvents();
  return true;
}

void VirtualScheduler::advance(milliseconds by) {
  const auto target = _elapsed + std::max(by, milliseconds(0));
  // Each fire rescans, so a periodic 100 ms timer fires at 100, 200 and 300 during advance(350),
  // and _elapsed then ends at 350.
  while (_fireNext(target)) {
  }
  _elapsed = target;
  _processEvents();
}

void VirtualScheduler::runPending() {
  // Events go first so that work they post, such as zero-delay timers, is registered before the
  // due timers are fired.
  _processEvents();
  while (_fireNext(_elapsed)) {
  }
}

bool VirtualScheduler::advanceUntilIdle(milliseconds limit) {
  const auto end = _elapsed + std::max(limit, milliseconds(0));
  for (;;) {
    runPending();
    _prune();
    std::optional<milliseconds> nextSingle;
    for (const auto& e : _entries) {
      // Only single-shot timers count, so a scheduler holding only periodic timers is idle at
      // once.
      if (e.period == milliseconds(0) && (!nextSingle || e.due < *nextSingle)) nextSingle = e.due;
    }
    if (!nextSingle) return true;
    if (*nextSingle > end) {
      advance(end - _elapsed);
      return false;
    }
    advance(*nextSingle - _elapsed);
  }
}

std::size_t VirtualScheduler::pendingTimerCount() const {
  return static_cast<std::size_t>(
      std::count_if(_entries.begin(), _entries.end(), [](const Entry& e) { return e.state->active; }));
}

void VirtualScheduler::_processEvents() {
  // Without an application object, no event loop turn is given.
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

}  // namespace miraxo
