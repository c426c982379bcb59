#include "fast_forward_scheduler.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <thread>

#include "app/core_bridge/core_library.h"

namespace miraxo::bench {

using std::chrono::milliseconds;

namespace {
// Rounds in a row with nothing delivered and no worker busy before the loop
// counts as settled, with a short pause between them.
constexpr int kQuietRounds = 3;
constexpr std::chrono::microseconds kQuietPause{500};
constexpr milliseconds kWakePeriod{1};
}  // namespace

FastForwardScheduler::FastForwardScheduler(std::chrono::system_clock::time_point wallBase)
    : _wallBase(wallBase), _monoBase(std::chrono::steady_clock::now()) {
  _wake.setInterval(kWakePeriod);
  _wake.setTimerType(Qt::PreciseTimer);
  QObject::connect(&_wake, &QTimer::timeout, [] {});
}

FastForwardScheduler::~FastForwardScheduler() {
  for (auto& e : _entries) e.state->active = false;
}

std::chrono::system_clock::time_point FastForwardScheduler::now() const {
  return _wallBase + std::chrono::duration_cast<std::chrono::system_clock::duration>(_elapsed);
}

std::chrono::steady_clock::time_point FastForwardScheduler::monotonicNow() const {
  return _monoBase + std::chrono::duration_cast<std::chrono::steady_clock::duration>(_elapsed);
}

TimerHandle FastForwardScheduler::singleShot(milliseconds delay, std::function<void()> callback) {
  return _add(std::max(delay, milliseconds(0)), milliseconds(0), std::move(callback));
}

TimerHandle FastForwardScheduler::periodic(milliseconds interval, std::function<void()> callback) {
  const auto period = std::max(interval, milliseconds(1));
  return _add(period, period, std::move(callback));
}

TimerHandle FastForwardScheduler::_add(milliseconds delay, milliseconds period,
                                       std::function<void()> callback) {
  auto state = std::make_shared<TimerHandle::State>();
  _entries.push_back(Entry{_elapsed + delay, _nextSeq++, period, state,
                           std::make_shared<std::function<void()>>(std::move(callback))});
  return TimerHandle(state);
}

bool FastForwardScheduler::_workersBusy() {
  return core::CoreLibrary::workerPool()->activeThreadCount() > 0 ||
         QThreadPool::globalInstance()->activeThreadCount() > 0;
}

bool FastForwardScheduler::settle(milliseconds limit) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int quiet = 0;
  while (quiet < kQuietRounds) {
    if (std::chrono::steady_clock::now() > deadline) {
      ++_settleTimeouts;
      return false;
    }
    if (_workersBusy()) {
      // A worker's completion is posted to this thread and wakes the wait;
      // the wake timer bounds it.
      _wake.start();
      dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
      _wake.stop();
      quiet = 0;
      continue;
    }
    if (dispatcher->processEvents(QEventLoop::AllEvents)) {
      quiet = 0;
      continue;
    }
    // Nothing to deliver: a short pause lets an answer on a loopback socket
    // (the app's own HTTP client) arrive before the clock moves on.
    if (++quiet < kQuietRounds) std::this_thread::sleep_for(kQuietPause);
  }
  return true;
}

bool FastForwardScheduler::_fireNext(milliseconds until) {
  std::erase_if(_entries, [](const Entry& e) { return !e.state->active; });
  auto next = std::min_element(_entries.begin(), _entries.end(), [](const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  });
  if (next == _entries.end() || next->due > until) return false;

  Entry entry = *next;
  _entries.erase(next);
  _elapsed = std::max(_elapsed, entry.due);
  if (entry.period > milliseconds(0)) {
    // Re-armed before the callback runs so that a cancel inside it sticks.
    _entries.push_back(
        Entry{entry.due + entry.period, _nextSeq++, entry.period, entry.state, entry.callback});
  } else {
    entry.state->active = false;
    entry.state->onCancel = nullptr;
  }
  ++_fired;
  (*entry.callback)();
  return true;
}

void FastForwardScheduler::runFor(milliseconds span) {
  const auto end = _elapsed + std::max(span, milliseconds(0));
  settle();
  while (_fireNext(end)) settle();
  _elapsed = end;
}

}  // namespace miraxo::bench
