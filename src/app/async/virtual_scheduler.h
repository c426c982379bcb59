#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/async/scheduler.h"

namespace miraxo {

// Scheduler for tests: time stands still until the test advances it. Due
// timers fire in time order (ties in the order they were started), and after
// each callback the Qt event loop gets a turn so that work it posted runs too.
class VirtualScheduler final : public Scheduler {
 public:
  // Wall clock starts at `wallBase` (default: 2025-03-01 12:00:00 UTC).
  explicit VirtualScheduler(std::chrono::system_clock::time_point wallBase = defaultWallBase());
  ~VirtualScheduler() override;

  static std::chrono::system_clock::time_point defaultWallBase();

  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonicNow() const override;
  TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
  TimerHandle periodic(std::chrono::milliseconds interval, std::function<void()> callback) override;

  // Moves the wall clock (server time tests); timers are not affected.
  void setNow(std::chrono::system_clock::time_point wallNow);
  // Virtual time passed since construction.
  std::chrono::milliseconds elapsed() const { return _elapsed; }

  // Moves time forward by `by`, firing every timer that falls due on the way.
  void advance(std::chrono::milliseconds by);
  // Fires the timers due now (zero-delay timers, yieldOnce) without moving time.
  void runPending();
  // Advances from one due single-shot timer to the next (periodic timers fire
  // on the way) until no single-shot timer is left. Returns false when
  // `limit` of virtual time passed first.
  bool advanceUntilIdle(std::chrono::milliseconds limit = std::chrono::hours(24));

  // Active timers (single-shot and periodic).
  std::size_t pendingTimerCount() const;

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
  void _prune();
  // Fires the earliest timer due at or before `until`; false when none.
  bool _fireNext(std::chrono::milliseconds until);
  void _processEvents();

  std::chrono::system_clock::time_point _wallBase;
  std::chrono::steady_clock::time_point _monoBase;
  std::chrono::milliseconds _elapsed{0};
  std::uint64_t _nextSeq = 0;
  std::vector<Entry> _entries;
};

}  // namespace miraxo
