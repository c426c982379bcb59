/*
 * Turns termination signals into pipe readability. The handler writes the signal number as one
 * byte, install hands out the read end, and take drains the pipe to report the latest signal.
 */
#include "common/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace miraxo {
namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int sig) {
  // errno is restored because the handler's write may change it while the interrupted code depends
  // on it.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  // Async-signal-safe; a full pipe already holds a wake-up.
  (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

int TerminationSignals::install() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes interrupted system calls instead of making them fail with EINTR.
    action.sa_flags = SA_RESTART;
    installed = true;
    for (const int sig : {SIGTERM, SIGHUP, SIGINT})
      installed = ::sigaction(sig, &action, nullptr) == 0 && installed;
  });
  return installed ? g_pipe[0] : -1;
}

int TerminationSignals::take() {
  if (g_pipe[0] < 0) return 0;
  int last = 0;
  unsigned char buffer[64];
  ssize_t n;
  while ((n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0) last = buffer[n - 1];
  return last;
}

}  // namespace miraxo
