/*
 * Exercises two Scheduler implementations: a virtual one whose timers and clocks move only when
 * the test calls advance, advanceUntilIdle or runPending, and a real one driven by the Qt event
 * loop. Helper coroutines sleep, yield or race a task against a time limit through waitAtMost, and
 * write what happened into flags, logs or an Outcome owned by the calling slot. Each slot keeps
 * the returned Task objects in locals until it ends. The real-scheduler slots use the QTRY macros,
 * which spin the event loop until a condition holds or the timeout passes.
 */
#include <QCoreApplication>
#include <QTest>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/real_scheduler.h"
#include "app/async/virtual_scheduler.h"

using namespace std::chrono_literals;
using miraxo::RealScheduler;
using miraxo::Scheduler;
using miraxo::TimerHandle;
using miraxo::VirtualScheduler;

namespace {

// Coroutines take their state by reference to objects of the test function;
// capturing lambdas would leave the frame pointing into a dead closure.

QCoro::Task<void> sleepThenMark(Scheduler& s, std::chrono::milliseconds d, std::vector<std::string>& log,
                                std::string mark) {
  co_await s.sleep(d);
  log.push_back(std::move(mark));
}

// Sets finished before returning, so a test can tell that the coroutine ran to the end even when a
// lost race discarded its value.
QCoro::Task<int> valueAfter(Scheduler& s, std::chrono::milliseconds d, int value, bool& finished) {
  co_await s.sleep(d);
  finished = true;
  co_return value;
}

// Shaped like valueAfter but ends by throwing; finished is set first, so a test can see that the
// task really ran.
QCoro::Task<int> throwAfter(Scheduler& s, std::chrono::milliseconds d, bool& finished) {
  co_await s.sleep(d);
  finished = true;
  throw std::runtime_error("boom");
}

QCoro::Task<int> immediate(int value) {
  co_return value;
}

// The unreachable co_return makes this function a coroutine, so the throw is captured in the
// returned Task instead of escaping the call.
QCoro::Task<int> throwNow() {
  throw std::runtime_error("at once");
  co_return 0;
}

// A set value means the task beat the limit, a non-empty error holds the message the winning task
// threw, and done with neither set means the limit won.
struct Outcome {
  bool done = false;
  std::optional<int> value;
  std::string error;
};

// The exception handler lets a test read a rethrown failure, and done is set on both paths. It is
// set after value or error has been written.
QCoro::Task<void> race(Scheduler& s, std::chrono::milliseconds limit, QCoro::Task<int> task, Outcome& out) {
  try {
    out.value = co_await s.waitAtMost(limit, std::move(task));
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  out.done = true;
}

QCoro::Task<void> voidAfter(Scheduler& s, std::chrono::milliseconds d, bool& finished) {
  co_await s.sleep(d);
  finished = true;
}

// For a void task, waitAtMost yields a bool rather than a value; the tests expect true when the
// task finished within limit and false otherwise.
QCoro::Task<void> raceVoid(Scheduler& s, std::chrono::milliseconds limit, QCoro::Task<void> task,
                           std::optional<bool>& out) {
  out = co_await s.waitAtMost(limit, std::move(task));
}

QCoro::Task<void> yieldThenMark(Scheduler& s, bool& marked) {
  co_await s.yieldOnce();
  marked = true;
}

}  // namespace

class SchedulerTest : public QObject {
  Q_OBJECT

 private slots:
  // Ties at the same due time keep start order, and elapsed inside a callback is that timer's due
  // time. advance(25ms) runs neg at 0, a1 and a2 at 10 and b at 20, then leaves the clock at 25
  // with c still pending.
  void virtualTimersFireInTimeOrder() {
    VirtualScheduler s;
    std::vector<std::string> log;
    std::vector<std::chrono::milliseconds> firedAt;
    const auto add = [&](std::chrono::milliseconds d, std::string name) {
      // name is copied because it dies when add returns; s, log and firedAt are slot locals that
      // outlive every callback.
      s.singleShot(d, [&, name] {
        log.push_back(name);
        firedAt.push_back(s.elapsed());
      });
    };
    add(30ms, "c");
    add(10ms, "a1");
    add(20ms, "b");
    add(10ms, "a2");   // same due time: started later, fires later
    add(-5ms, "neg");  // a negative delay counts as zero
    // All five timers, the zero-delay one included, stay pending until the clock is advanced.
    QCOMPARE(s.pendingTimerCount(), 5u);

    s.advance(25ms);
    QCOMPARE(log, (std::vector<std::string>{"neg", "a1", "a2", "b"}));
    QCOMPARE(firedAt, (std::vector<std::chrono::milliseconds>{0ms, 10ms, 10ms, 20ms}));
    QCOMPARE(s.elapsed(), 25ms);
    QCOMPARE(s.pendingTimerCount(), 1u);
    // 25 + 5 reaches c's due time of 30 exactly, so a timer due at the advance target fires.
    s.advance(5ms);
    QCOMPARE(log.back(), std::string("c"));
    QCOMPARE(s.pendingTimerCount(), 0u);
  }

  // The inner timer starts at 10 with a 5ms delay, so it is due at 15, inside the 20ms advance,
  // and fires in the same call. The 50ms one is due at 60 and stays pending.
  void timerStartedByACallbackFiresInTheSameAdvanceWhenDue() {
    VirtualScheduler s;
    std::vector<std::string> log;
    s.singleShot(10ms, [&] {
      log.push_back("outer");
      s.singleShot(5ms, [&] { log.push_back("inner@" + std::to_string(s.elapsed().count())); });
      s.singleShot(50ms, [&] { log.push_back("late"); });
    });
    s.advance(20ms);
    QCOMPARE(log, (std::vector<std::string>{"outer", "inner@15"}));
    QCOMPARE(s.pendingTimerCount(), 1u);
  }

  void cancelStopsTimersEvenFromInsideCallbacks() {
    VirtualScheduler s;
    int fired = 0;
    TimerHandle first = s.singleShot(10ms, [&] { ++fired; });
    QVERIFY(first.isActive());
    first.cancel();
    first.cancel();  // twice is harmless
    QVERIFY(!first.isActive());

    // A callback cancels a sibling due at the same moment.
    TimerHandle sibling;
    // Scheduled before sibling with the same due time, so it runs first and cancels sibling before
    // sibling's turn comes.
    s.singleShot(20ms, [&] { sibling.cancel(); });
    sibling = s.singleShot(20ms, [&] { fired += 100; });

    // Dropping a handle does not cancel its timer.
    {
      TimerHandle dropped = s.singleShot(30ms, [&] { fired += 10; });
    }

    // Only the dropped 30ms timer fires: first was cancelled up front and sibling was cancelled by
    // its predecessor, so fired ends at 10.
    s.advance(40ms);
    QCOMPARE(fired, 10);
    QCOMPARE(s.pendingTimerCount(), 0u);

    // A fired single-shot handle is inactive; a default handle too.
    TimerHandle once = s.singleShot(1ms, [] {});
    s.advance(1ms);
    QVERIFY(!once.isActive());
    // A default handle is inactive, and calling cancel on it is allowed.
    QVERIFY(!TimerHandle().isActive());
    TimerHandle().cancel();
  }

  void periodicTimerRepeatsUntilCancelledFromItsOwnCallback() {
    VirtualScheduler s;
    std::vector<std::chrono::milliseconds> ticks;
    TimerHandle handle;
    // handle is captured by reference before assignment; the callback first reads it at 10ms,
    // after the assignment has finished.
    handle = s.periodic(10ms, [&] {
      ticks.push_back(s.elapsed());
      if (ticks.size() == 3) handle.cancel();
    });
    // Ticks land at 10 and 20. The third tick at 30 falls in the next advance and cancels the
    // timer, so no further ticks come in the remaining time.
    s.advance(25ms);
    QCOMPARE(ticks, (std::vector<std::chrono::milliseconds>{10ms, 20ms}));
    QVERIFY(handle.isActive());
    s.advance(100ms);
    QCOMPARE(ticks.size(), 3u);
    QVERIFY(!handle.isActive());
    QCOMPARE(s.pendingTimerCount(), 0u);
  }

  void sleepRunsInVirtualTimeAndMovesTheClocks() {
    const auto base = VirtualScheduler::defaultWallBase();
    VirtualScheduler s;
    const auto mono0 = s.monotonicNow();
    std::vector<std::string> log;
    auto a = sleepThenMark(s, 100ms, log, "a");
    auto b = sleepThenMark(s, 50ms, log, "b");
    // b is due at 50 and a at 100, so after 99ms only b has resumed; the final 1ms completes a.
    s.advance(99ms);
    QCOMPARE(log, (std::vector<std::string>{"b"}));
    s.advance(1ms);
    QCOMPARE(log, (std::vector<std::string>{"b", "a"}));
    // The wall clock starts at defaultWallBase and moves with virtual time, just as the monotonic
    // clock does.
    QCOMPARE(s.now(), base + 100ms);
    QCOMPARE(s.monotonicNow() - mono0, std::chrono::steady_clock::duration(100ms));

    // Moving the wall clock leaves the monotonic clock and timers alone.
    s.setNow(base + std::chrono::hours(5));
    // The new sleep still counts virtual time. After it, the wall clock reads the new base plus
    // 10ms and the monotonic clock reads 110ms.
    auto c = sleepThenMark(s, 10ms, log, "c");
    s.advance(10ms);
    QCOMPARE(log.back(), std::string("c"));
    QCOMPARE(s.now(), base + std::chrono::hours(5) + 10ms);
    QCOMPARE(s.monotonicNow() - mono0, std::chrono::steady_clock::duration(110ms));
  }

  void yieldOnceNeedsATurnOfTheLoop() {
    VirtualScheduler s;
    bool marked = false;
    auto t = yieldThenMark(s, marked);
    QVERIFY(!marked);
    // runPending resumes the yielded coroutine without moving the clock.
    s.runPending();
    QVERIFY(marked);
    QCOMPARE(s.elapsed(), 0ms);
  }

  void advanceUntilIdleRunsChainedSleepsButNotForeverOnPeriodics() {
    VirtualScheduler s;
    std::vector<std::string> log;
    int ticks = 0;
    TimerHandle periodic = s.periodic(1000ms, [&] { ++ticks; });
    auto a = sleepThenMark(s, 2500ms, log, "a");
    s.singleShot(4000ms, [&] { s.singleShot(3000ms, [&] { log.push_back("chained"); }); });
    // The call reaches idle and returns true. a resumes at 2500, the 4000ms timer starts a 3000ms
    // chain due at 7000, and the clock stops there with only the periodic left. That periodic
    // ticks at 1000 through 7000, seven times.
    QVERIFY(s.advanceUntilIdle());
    QCOMPARE(log, (std::vector<std::string>{"a", "chained"}));
    QCOMPARE(s.elapsed(), 7000ms);
    QCOMPARE(ticks, 7);

    s.singleShot(std::chrono::hours(2), [&] { log.push_back("too late"); });
    // With a one-hour cap, the two-hour timer is never reached. The call returns false after
    // moving the clock by exactly one hour.
    QVERIFY(!s.advanceUntilIdle(std::chrono::hours(1)));
    QCOMPARE(log.size(), 2u);
    QCOMPARE(s.elapsed(), 7000ms + std::chrono::milliseconds(std::chrono::hours(1)));
    // The periodic is cancelled so the scheduler has no live repeating timer when the slot ends.
    periodic.cancel();
  }

  void waitAtMostTaskWins() {
    VirtualScheduler s;
    bool finished = false;
    Outcome out;
    auto r = race(s, 100ms, valueAfter(s, 50ms, 7, finished), out);
    s.advance(49ms);
    QVERIFY(!out.done);
    s.advance(1ms);
    QVERIFY(out.done);
    QCOMPARE(out.value, std::optional<int>(7));
    QCOMPARE(s.pendingTimerCount(), 0u);  // the race's timer was cancelled

    // A task that is already complete wins without waiting.
    Outcome quick;
    // immediate(3) has already completed when race starts, so the race finishes before any
    // advance, even with a zero limit.
    auto q = race(s, 0ms, immediate(3), quick);
    QVERIFY(quick.done);
    QCOMPARE(quick.value, std::optional<int>(3));
  }

  void waitAtMostTimerWinsAndTheLateResultIsDropped() {
    VirtualScheduler s;
    bool finished = false;
    Outcome out;
    auto r = race(s, 100ms, valueAfter(s, 200ms, 7, finished), out);
    // The limit fires at 100ms and ends the race with no value. valueAfter keeps running until its
    // own 200ms sleep ends.
    s.advance(100ms);
    QVERIFY(out.done);
    QVERIFY(!out.value.has_value());
    QVERIFY(!finished);
    s.advance(100ms);  // the loser completes later; nothing reaches the finished race
    QVERIFY(finished);
    QVERIFY(!out.value.has_value());
    QCOMPARE(s.pendingTimerCount(), 0u);

    // A loser that fails later is dropped as well.
    Outcome out2;
    bool threw = false;
    // The 10ms limit wins; the exception thrown at 20ms reaches neither out2.error nor out2.value.
    auto r2 = race(s, 10ms, throwAfter(s, 20ms, threw), out2);
    s.advance(30ms);
    QVERIFY(threw);
    QVERIFY(out2.done);
    QVERIFY(out2.error.empty());
    QVERIFY(!out2.value.has_value());
  }

  void waitAtMostRethrowsTheWinnersException() {
    VirtualScheduler s;
    bool finished = false;
    Outcome out;
    auto r = race(s, 100ms, throwAfter(s, 10ms, finished), out);
    s.advance(10ms);
    QVERIFY(out.done);
    QCOMPARE(out.error, std::string("boom"));
    QVERIFY(!out.value.has_value());

    // A task that fails before its first suspension is rethrown too.
    Outcome early;
    // throwNow has failed before the race starts, so race rethrows at once and leaves no limit
    // timer pending.
    auto e = race(s, 100ms, throwNow(), early);
    QVERIFY(early.done);
    QCOMPARE(early.error, std::string("at once"));
    QCOMPARE(s.pendingTimerCount(), 0u);
  }

  void waitAtMostVoidTellsWhetherTheTaskFinished() {
    VirtualScheduler s;
    bool f1 = false, f2 = false;
    std::optional<bool> inTime, late;
    auto a = raceVoid(s, 20ms, voidAfter(s, 10ms, f1), inTime);
    auto b = raceVoid(s, 20ms, voidAfter(s, 30ms, f2), late);
    // a finishes at 10, before its 20ms limit, so inTime is true. b loses at 20, but its coroutine
    // still completes at 30, so f2 also turns true.
    s.advance(30ms);
    QCOMPARE(inTime, std::optional<bool>(true));
    QCOMPARE(late, std::optional<bool>(false));
    QVERIFY(f1 && f2);
  }

  void destroyedSchedulerLeavesHandlesInactive() {
    TimerHandle handle;
    {
      VirtualScheduler s;
      handle = s.singleShot(10ms, [] {});
    }
    // The handle outlives its scheduler, turns inactive, and can still be cancelled.
    QVERIFY(!handle.isActive());
    handle.cancel();
  }

  void destroyedRealSchedulerStopsItsTimers() {
    TimerHandle handle;
    bool fired = false;
    {
      // No event loop turns inside this scope, so the 1ms timer cannot fire before the scheduler
      // is destroyed.
      RealScheduler s;
      handle = s.singleShot(1ms, [&] { fired = true; });
      QVERIFY(handle.isActive());
    }
    QVERIFY(!handle.isActive());
    handle.cancel();
    // Give a would-be timer ample chance to fire.
    RealScheduler other;
    bool later = false;
    other.singleShot(20ms, [&] { later = true; });
    // Waiting on a second scheduler's 20ms timer spins the event loop long enough for a stray
    // timer from the first scheduler to show up.
    QTRY_VERIFY_WITH_TIMEOUT(later, 5000);
    QVERIFY(!fired);
  }

  void realSchedulerSmoke() {
    RealScheduler s;
    // The real wall clock must be within five seconds of the system clock.
    QVERIFY(std::chrono::abs(s.now() - std::chrono::system_clock::now()) < std::chrono::seconds(5));

    // Order, cancel and dropped handles on real timers.
    std::vector<std::string> log;
    TimerHandle cancelled = s.singleShot(1ms, [&] { log.push_back("cancelled"); });
    s.singleShot(15ms, [&] { log.push_back("second"); });
    {
      TimerHandle dropped = s.singleShot(2ms, [&] { log.push_back("first"); });
    }
    // Cancelled before the event loop turns, so only the dropped 2ms timer and the 15ms timer run,
    // in due order.
    cancelled.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 2u, 5000);
    QCOMPARE(log, (std::vector<std::string>{"first", "second"}));

    int ticks = 0;
    TimerHandle periodic;
    // The callback cancels its own handle on the third tick, so the count must stay at 3.
    periodic = s.periodic(1ms, [&] {
      if (++ticks == 3) periodic.cancel();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!periodic.isActive(), 5000);
    QCOMPARE(ticks, 3);

    // Sleep, yield and both race outcomes.
    bool marked = false;
    auto y = yieldThenMark(s, marked);
    QTRY_VERIFY_WITH_TIMEOUT(marked, 5000);

    bool f1 = false, f2 = false;
    Outcome won, lost;
    const auto start = s.monotonicNow();
    auto a = race(s, 5000ms, valueAfter(s, 2ms, 11, f1), won);
    // The lost race cannot end before its 5ms limit, so both races are done only after at least
    // 5ms of monotonic time.
    auto b = race(s, 5ms, valueAfter(s, 40ms, 12, f2), lost);
    QTRY_VERIFY_WITH_TIMEOUT(won.done && lost.done, 5000);
    QVERIFY(s.monotonicNow() - start >= 5ms);
    QCOMPARE(won.value, std::optional<int>(11));
    QVERIFY(!lost.value.has_value());
    // Let the loser finish so that its late result is seen to be dropped.
    QTRY_VERIFY_WITH_TIMEOUT(f2, 5000);
    QVERIFY(!lost.value.has_value());
  }
};

// Runs the test slots under a QCoreApplication with no GUI, which the QTRY waits and the real
// timers need.
QTEST_GUILESS_MAIN(SchedulerTest)
#include "scheduler_test.moc"
