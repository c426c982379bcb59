#pragma once
// A Scheduler whose clock jumps from one due timer to the next, but only once
// the real work the last timer started has finished: core-library calls on
// their worker pool, Qt's pool and whatever the event loop still has to
// deliver. Flows therefore see the same order of events as on a real clock,
// only without the idle time in between, so a day of timers runs in minutes
// against real servers.

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <vector>

#include "app/async/scheduler.h"

namespace miraxo::bench {

class FastForwardScheduler final : public Scheduler {
 public:
  // The wall clock starts at `wallBase` and moves with the virtual time.
  explicit FastForwardScheduler(std::chrono::system_clock::time_point wallBase);
  ~FastForwardScheduler() override;

  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonicNow() const override;
  TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
  TimerHandle periodic(std::chrono::milliseconds interval, std::function<void()> callback) override;

  // Delivers events until no worker is busy and the loop stayed quiet for a
  // few rounds. False when work was still going after `limit` of real time.
  bool settle(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Fires every timer due within `span` of virtual time, in due order
  // (ties in the order they were started), settling after each.
  void runFor(std::chrono::milliseconds span);

  std::chrono::milliseconds elapsed() const { return _elapsed; }
  std::uint64_t firedCount() const { return _fired; }
  // settle() calls that gave up with work still in flight.
  std::uint64_t settleTimeouts() const { return _settleTimeouts; }

 private:
  struct Entry {
    std::chrono::milliseconds due;
    std::uint64_t seq;
    std::chrono::milliseconds period;  // zero for single-shot
    std::shared_ptr<TimerHandle::State> state;
    std::shared_ptr<std::function<void()>> callback;
  };

  TimerHandle _add(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                   std::function<void()> callback);
  // Fires the earliest timer due at or before `until`; false when none.
  bool _fireNext(std::chrono::milliseconds until);
  static bool _workersBusy();

  std::chrono::system_clock::time_point _wallBase;
  std::chrono::steady_clock::time_point _monoBase;
  std::chrono::milliseconds _elapsed{0};
  std::uint64_t _nextSeq = 0;
  std::uint64_t _fired = 0;
  std::uint64_t _settleTimeouts = 0;
  std::vector<Entry> _entries;
  // Wakes a blocking wait for events, so that a quiet round has a bound.
  QTimer _wake;
};

}  // namespace miraxo::bench
