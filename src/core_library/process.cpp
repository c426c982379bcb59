/*
 * Starts and supervises child programs from an argument vector. spawnProcess queues a Job for one
 * long-lived launcher thread and blocks on the Job's condition variable until that thread has
 * forked, set up and exec'd the child, or recorded why it could not. A close-on-exec pipe carries
 * the child's errno back to the launcher when setup or exec fails. runCapture takes a separate
 * posix_spawn path that collects stdout under a deadline. childAlive and terminateChild reap and
 * stop children by pid, and findProgram and findSystemProgram locate executables in directory
 * lists.
 */
#include "process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace miraxo::corelib {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The pointers aim into the strings of argv, so the result is usable only while argv lives
// unchanged. The trailing nullptr is the terminator that execv and posix_spawn require.
std::vector<char*> cArgv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Pairs each init with its destroy, so every return from runCapture releases the file actions and
// attributes.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Takes effect only when the caller also sets POSIX_SPAWN_SETSIGMASK and POSIX_SPAWN_SETSIGDEF.
// The child then starts with no blocked signals and every handler at its default.
void resetSignals(posix_spawnattr_t& attr) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
}

}  // namespace

namespace {

// Forks every tied child from one thread that never ends: the parent-death
// signal fires when the forking *thread* exits, and the library's callers
// run on short-lived worker threads.
class Launcher {
 public:
  static Launcher& get() {
    // Never destroyed: its thread must outlive every child it started.
    static Launcher* launcher = new Launcher();
    return *launcher;
  }

  // Blocks the caller until the launcher thread has handled this job. The shared_ptr keeps the Job
  // alive on both threads. An empty logFile becomes /dev/null.
  pid_t spawn(const std::vector<std::string>& argv, const fs::path& logFile) {
    auto job = std::make_shared<Job>();
    job->argv = argv;
    job->log = logFile.empty() ? std::string("/dev/null") : logFile.string();
    {
      std::lock_guard lock(_mutex);
      _queue.push_back(job);
    }
    _wake.notify_all();
    std::unique_lock lock(job->mutex);
    // The predicate covers spurious wakeups and the case where the launcher finished before this
    // wait began.
    job->done.wait(lock, [&] { return job->finished; });
    // A pid of 0 or less means forkExec returned -1. Its error then holds the "pipe: …" or "fork:
    // …" text, or the child's strerror text.
    if (job->pid <= 0) throw std::runtime_error("start " + argv[0] + ": " + job->error);
    return job->pid;
  }

 private:
  struct Job {
    std::vector<std::string> argv;
    std::string log;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    pid_t pid = 0;
    std::string error;
  };

  Launcher() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(_mutex);
        // Jobs run one at a time in FIFO order, so callers of spawn that arrive together are
        // served in turn.
        _wake.wait(lock, [&] { return !_queue.empty(); });
        job = _queue.front();
        _queue.pop_front();
      }
      std::string error;
      // Runs outside _mutex, so other callers can queue jobs while a fork is in progress.
      const pid_t pid = forkExec(job->argv, job->log, error);
      std::lock_guard lock(job->mutex);
      job->pid = pid;
      job->error = error;
      job->finished = true;
      job->done.notify_all();
    }
  }

  // Between fork and exec only async-signal-safe calls; everything the
  // child needs is prepared before the fork.
  static pid_t forkExec(const std::vector<std::string>& argv, const std::string& log, std::string& error) {
    // Built before the fork because allocating memory is not async-signal-safe in the child.
    auto args = cArgv(argv);
    int report[2];
    // Both ends are close-on-exec. A successful execv therefore closes the child's write end and
    // the parent reads EOF; a failed setup writes its errno instead.
    if (::pipe2(report, O_CLOEXEC) != 0) {
      error = std::string("pipe: ") + std::strerror(errno);
      return -1;
    }
    rlimit files{};
    // Computed before the fork and used only by the fallback loop. For example, rlim_cur 1024
    // gives 1024, so fds 3..1023 are marked; an unreadable or larger limit gives 65536.
    const int maxFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                          ? static_cast<int>(files.rlim_cur)
                          : 65536;
    // Read before the fork so the child can compare getppid against it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      error = std::string("fork: ") + std::strerror(errno);
      ::close(report[0]);
      ::close(report[1]);
      return -1;
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have died before the signal was armed.
      if (::getppid() != parent) ::_exit(127);
      ::setpgid(0, 0);
      // Holds the first errno from setup. A non-zero value skips exec and is written to the report
      // pipe.
      int err = 0;
      const int in = ::open("/dev/null", O_RDONLY);
      // O_NOFOLLOW refuses a symlink at the log path. New logs are created 0600, and O_APPEND adds
      // to an existing log.
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
      if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
          ::dup2(out, STDERR_FILENO) < 0)
        err = errno;
      if (err == 0) {
        // Nothing of ours (locks, sockets) leaks into the child.
        if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
          for (int fd = 3; fd < maxFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // The mask and dispositions of the launcher thread carry over through fork. SIGKILL and
        // SIGSTOP are skipped because their handlers cannot be changed.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
          if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
        ::execv(args[0], args.data());
        // execv returns only on failure.
        err = errno;
      }
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::close(report[1]);
    // A read of sizeof childErr bytes means the child failed and exited. A read of 0 bytes (EOF)
    // means exec succeeded. EINTR is retried.
    int childErr = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // The failed child has already called _exit(127), so this waitpid returns promptly and leaves
    // no zombie.
    if (n == static_cast<ssize_t>(sizeof childErr)) {
      ::waitpid(pid, nullptr, 0);
      error = std::strerror(childErr);
      return -1;
    }
    return pid;
  }

  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::shared_ptr<Job>> _queue;
};

}  // namespace

pid_t spawnProcess(const std::vector<std::string>& argv, const fs::path& logFile) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  // execv does no PATH lookup, so a name such as "ls" is rejected here instead of failing in the
  // child.
  if (argv[0].empty() || argv[0].front() != '/')
    throw std::runtime_error("start " + argv[0] + ": not an absolute path");
  return Launcher::get().spawn(argv, logFile);
}

// With WNOHANG, 0 means the child still runs and pid means it was reaped just now. -1, for example
// for a pid that was already reaped, also reads as not alive and leaves exitStatus untouched.
bool childAlive(pid_t pid, int* exitStatus) {
  if (pid <= 0) return false;
  int status = 0;
  const pid_t rc = ::waitpid(pid, &status, WNOHANG);
  if (rc == 0) return true;
  if (rc == pid && exitStatus) *exitStatus = status;
  return false;
}

void terminateChild(pid_t pid, milliseconds grace) {
  if (pid <= 0 || !childAlive(pid)) return;
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  const auto deadline = steady_clock::now() + grace;
  // Polls every 10 ms, so a grace of 500 ms gives about 50 checks before SIGKILL and a blocking
  // reap.
  while (steady_clock::now() < deadline) {
    if (!childAlive(pid)) return;
    std::this_thread::sleep_for(milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::string describeExit(int status) {
  // For example, exit(2) gives "exit code 2" and a kill by signal 9 gives "signal 9". Any other
  // status, such as a stopped child, is shown as the raw number.
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

CapturedRun runCapture(const std::vector<std::string>& argv, milliseconds timeout) {
  CapturedRun result;
  // Invalid input returns with exitCode -1, timedOut false and error set.
  if (argv.empty() || argv[0].empty() || argv[0].front() != '/') {
    result.error = "start " + (argv.empty() ? std::string() : argv[0]) + ": not an absolute path";
    return result;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Closing descriptors from 3 up also closes both pipe ends in the child; the dup2 copy on stdout
  // stays. The child gets no own process group and no parent-death signal.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  resetSignals(setup.attr);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  auto args = cArgv(argv);
  const int rc = posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), environ);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    result.error = "start " + argv[0] + ": " + std::strerror(rc);
    return result;
  }

  const auto deadline = steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd pfd{pipeFds[0], POLLIN, 0};
    // Remaining time is recomputed on every pass, and each poll waits at most 1000 ms. Timeouts
    // and EINTR both loop back to the deadline check.
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    // 0 is EOF. A read error also ends collection.
    if (n <= 0) break;
    // Reading continues past the cap so the child does not block on a full pipe. The last appended
    // chunk may overshoot: 1,048,000 bytes plus 4,096 becomes 1,052,096.
    if (result.output.size() < 1024 * 1024) result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  if (result.timedOut) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return result;
  }
  // The output closed; the program is finishing. Wait for it within the bound.
  int status = 0;
  // Reaps every 5 ms against the same deadline that bounded the reading.
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) {
      status = 0;
      break;
    }
    if (steady_clock::now() >= deadline) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return result;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  // A kill by signal is reported as 128 plus the signal, so SIGTERM (15) gives 143.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A name containing a slash is tested as given, relative to the working directory if it is not
// absolute. Otherwise the first executable match in PATH order wins; PATH "/a::/b" tries /a/name,
// then /b/name.
std::optional<fs::path> findProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos)
    return ::access(name.c_str(), X_OK) == 0 ? std::optional<fs::path>(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The <= bound lets a trailing ':' yield a final empty field, which is skipped.
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace miraxo::corelib

namespace miraxo::corelib {

// Searches only four fixed directories, in order. A name with a slash that is not absolute is
// refused.
std::optional<fs::path> findSystemProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (name.front() != '/') return std::nullopt;
    return ::access(name.c_str(), X_OK) == 0 ? std::optional<fs::path>(name) : std::nullopt;
  }
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace miraxo::corelib
