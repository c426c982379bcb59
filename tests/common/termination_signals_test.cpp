/*
 * Checks that install() turns SIGTERM, SIGHUP and SIGINT into readiness on one descriptor. After
 * each raised signal the descriptor must become readable within five seconds, take() must return
 * that signal once and then 0, and a second install() must return the same descriptor.
 */
#include "common/termination_signals.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

namespace miraxo {
namespace {

TEST(TerminationSignalsTest, EachStopSignalWakesTheLoopInsteadOfKillingTheProcess) {
  const int fd = TerminationSignals::install();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TerminationSignals::install(), fd) << "installed once per process";
  EXPECT_EQ(TerminationSignals::take(), 0);
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    ASSERT_EQ(::raise(sig), 0);  // still alive afterwards
    pollfd ready{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 5000), 1) << sig;
    EXPECT_EQ(TerminationSignals::take(), sig);
    EXPECT_EQ(TerminationSignals::take(), 0) << "the pipe is emptied";
  }
}

}  // namespace
}  // namespace miraxo
