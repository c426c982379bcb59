/*
 * Linux process services: spawning the proxy core, watching and signalling processes, confining
 * the core to its process group and, where possible, its own cgroup v2, listing processes from
 * /proc, and finding the user behind a loopback TCP connection. ProcessLauncher runs every fork on
 * one dedicated thread, and spawn blocks until that thread returns the new pid or the child's exec
 * error. ProcessWatch prefers a pidfd and falls back to polling /proc. Destroying a CoreJob kills
 * the core's whole group.
 */
#include "platform/process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/linux/access_policy.h"

namespace miraxo::tun {

std::string errnoText(int err) {
  return std::strerror(err);
}

std::string selfExecutablePath(std::string& error) {
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) {
    error = errnoText(errno);
    return {};
  }
  return std::string(buf, static_cast<size_t>(n));
}

// Examples: "/usr/bin/x" gives "/usr/bin", "/x" gives "/" and "x" gives "".
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

ProcessId currentProcessId() {
  return ::getpid();
}

// On Linux the path is returned unchanged.
std::string resolveNetworkPath(const std::string& path) {
  return path;
}

// Closes the owned descriptor and marks it as none, so a second reset does not close anything.
void OutputFile::reset() {
  if (_native != kNone) ::close(static_cast<int>(_native));
  _native = kNone;
}

// The eventfd counter starts at zero; set adds 1, which makes the descriptor readable for every
// poll watching it until the counter is read.
StopSignal::StopSignal() : _native(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (_native >= 0) ::close(static_cast<int>(_native));
}

void StopSignal::set() {
  const std::uint64_t one = 1;
  // Does nothing if creating the eventfd failed. The descriptor is nonblocking, so set never
  // blocks.
  if (_native < 0) return;
  [[maybe_unused]] auto w = ::write(static_cast<int>(_native), &one, sizeof one);
}

// ---------------------------------------------------------------------------------------------

namespace {

std::string signalProcess(pid_t pid, int signal) {
  if (pid <= 0) return errnoText(ESRCH);
  return ::kill(pid, signal) == 0 ? std::string() : errnoText(errno);
}

// A negative pid makes kill signal every member of the process group.
std::string signalGroup(pid_t pgid, int signal) {
  if (pgid <= 0) return errnoText(ESRCH);
  return ::kill(-pgid, signal) == 0 ? std::string() : errnoText(errno);
}

pid_t forkCore(const SpawnRequest& request, std::string& error) {
  std::vector<std::string> argvStore;
  argvStore.push_back(request.executable);
  argvStore.insert(argvStore.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Opened before fork so the child only has to dup2 it; failing to open it fails the spawn.
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int errPipe[2];
  if (devNull < 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    error = errnoText(errno);
    if (devNull >= 0) ::close(devNull);
    return -1;
  }
  // Recorded before fork so the child can notice that its parent died before the death signal was
  // armed.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = errnoText(errno);
    ::close(devNull);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return -1;
  }
  if (pid == 0) {
    // Child: async-signal-safe calls only.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // setpgid makes the core lead its own group, which CoreJob::create requires. PR_SET_PDEATHSIG
    // kills the core when the thread that forked it ends. The getppid check covers a parent that
    // died before prctl ran.
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    // Descriptors another thread opened without close-on-exec (stream-based /proc reads) must
    // not leak into the core.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // A failure of dup2, chdir or execv sends errno through errPipe; chdir runs first, so the core
    // starts in workingDir.
    int err = 0;
    const int output = static_cast<int>(request.output);
    if (::dup2(devNull, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0 ||
        ::chdir(request.workingDir.c_str()) != 0) {
      err = errno;
    } else {
      ::execv(request.executable.c_str(), argv.data());
      err = errno;
    }
    [[maybe_unused]] auto w = ::write(errPipe[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(devNull);
  ::close(errPipe[1]);
  // End of file means exec succeeded, since close-on-exec closed the write end. A full int means
  // the child failed and exits, so it is reaped here.
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(errPipe[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(errPipe[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    ::waitpid(pid, nullptr, 0);
    error = errnoText(childErr);
    return -1;
  }
  return pid;
}

}  // namespace

// One worker thread runs queued jobs in order. Every fork happens on this long-lived thread
// because the core's death signal fires when the forking thread exits.
struct ProcessLauncher::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::thread thread;

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return stopping || !jobs.empty(); });
        // Returns only when the queue is empty, so jobs queued before stopping still run.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

ProcessLauncher::ProcessLauncher() : _impl(std::make_unique<Impl>()) {
  _impl->thread = std::thread([impl = _impl.get()] { impl->run(); });
}

// Sets stopping under the lock, wakes the worker and joins it; queued spawns finish first.
ProcessLauncher::~ProcessLauncher() {
  {
    std::lock_guard lock(_impl->mutex);
    _impl->stopping = true;
  }
  _impl->cv.notify_all();
  _impl->thread.join();
}

namespace {

class ForkedCore final : public ChildProcess {
 public:
  explicit ForkedCore(pid_t pid) : _pid(pid) {}
  ProcessId pid() const override { return _pid; }
  void resume() override {}
  // WNOWAIT leaves the child waitable, so this can be called again and release can still reap it.
  void waitForExit() override {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }
  // Reaps the child, freeing its process table entry.
  void release() override {
    while (::waitpid(_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // The group first; the process alone when the group is gone.
  void terminate(bool force) override {
    // SIGTERM unless force is set, in which case SIGKILL.
    const int sig = force ? SIGKILL : SIGTERM;
    if (auto e = signalGroup(_pid, sig); !e.empty()) signalProcess(_pid, sig);
  }

 private:
  pid_t _pid;
};

}  // namespace

// The task lives on this stack and the queued job holds it by reference; result.get() blocks here
// until the worker has run it, so it outlives the job.
std::unique_ptr<ChildProcess> ProcessLauncher::spawn(const SpawnRequest& request, std::string& error) {
  std::packaged_task<std::pair<pid_t, std::string>()> task([&request] {
    std::string err;
    const pid_t pid = forkCore(request, err);
    return std::make_pair(pid, err);
  });
  auto result = task.get_future();
  {
    std::lock_guard lock(_impl->mutex);
    _impl->jobs.emplace_back([&task] { task(); });
  }
  _impl->cv.notify_one();
  auto [pid, err] = result.get();
  if (pid < 0) {
    error = err;
    return nullptr;
  }
  return std::make_unique<ForkedCore>(pid);
}

// ---------------------------------------------------------------------------------------------

namespace {

class PidfdWatch final : public ProcessWatch {
 public:
  explicit PidfdWatch(int fd) : _fd(fd) {}
  ~PidfdWatch() override { ::close(_fd); }
  // A pidfd becomes readable when the process exits. Exit is checked before cancel, so if both are
  // ready the result is exited. A timeout or poll error gives running.
  Result wait(std::chrono::milliseconds timeout, const StopSignal* cancel) override {
    const int cancelFd = cancel ? static_cast<int>(cancel->native()) : -1;
    pollfd fds[2] = {{_fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int n = ::poll(fds, cancelFd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return Result::exited;
    if (n > 0 && cancelFd >= 0 && fds[1].revents != 0) return Result::cancelled;
    return Result::running;
  }

 private:
  int _fd;
};

// Without pidfd (old kernels) the process is polled through /proc.
class ProcPollWatch final : public ProcessWatch {
 public:
  explicit ProcPollWatch(pid_t pid) : _dir("/proc/" + std::to_string(pid)) {}
  // Checks whether /proc/<pid> exists, then sleeps at most 250 ms between checks, or until the
  // cancel signal fires. With no cancel signal, poll watches zero descriptors and only sleeps.
  // Example with 600 ms: checks near 0, 250, 500 and 600 ms, then returns running.
  Result wait(std::chrono::milliseconds timeout, const StopSignal* cancel) override {
    const int cancelFd = cancel ? static_cast<int>(cancel->native()) : -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      struct stat st {};
      if (::stat(_dir.c_str(), &st) != 0) return Result::exited;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Result::running;
      pollfd fd{cancelFd, POLLIN, 0};
      const int step = static_cast<int>(std::min<long long>(left.count(), 250));
      if (::poll(&fd, cancelFd >= 0 ? 1 : 0, step) > 0) return Result::cancelled;
    }
  }

 private:
  std::string _dir;
};

}  // namespace

std::unique_ptr<ProcessWatch> ProcessWatch::open(ProcessId pid, std::string& error) {
  // ProcessId may hold values a pid_t cannot, so out-of-range ids are refused as no such process.
  if (pid <= 0 || pid > INT32_MAX) {
    error = errnoText(ESRCH);
    return nullptr;
  }
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return std::make_unique<PidfdWatch>(fd);
  }
  // Only ENOSYS (no pidfd support) falls back to polling; any other error, such as ESRCH, is
  // returned.
  if (errno != ENOSYS) {
    error = errnoText(errno);
    return nullptr;
  }
  // Signal 0 only tests for the process. EPERM still means it exists, so only ESRCH is refused.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
    error = errnoText(ESRCH);
    return nullptr;
  }
  return std::make_unique<ProcPollWatch>(static_cast<pid_t>(pid));
}

// ---------------------------------------------------------------------------------------------

namespace {

// Fields before " - " in a mountinfo line are mount id, parent id, major:minor, root and mount
// point. The first cgroup2 mount wins, and "" means there is none.
std::string cgroup2Root() {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // "... mountpoint options - fstype source superopts"
    const auto dash = line.find(" - ");
    // The trailing space stops a longer file system name that starts with "cgroup2" from matching.
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string id, parent, devs, root, mountPoint;
    fields >> id >> parent >> devs >> root >> mountPoint;
    return mountPoint;
  }
  return {};
}

// Opens without O_CREAT, so it writes only to files that already exist, such as cgroup control
// files; one write, and a short write counts as failure.
bool writeFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Removes the cgroups of earlier cores that were still busy when their job was closed.
void sweepStaleCgroups(const std::string& base) {
  // rmdir removes only cgroups with no processes left, so busy ones stay for a later sweep.
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return;
  while (dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, "core-", 5) == 0) ::rmdir((base + "/" + e->d_name).c_str());
  }
  ::closedir(dir);
}

class ProcessGroupJob final : public CoreJob {
 public:
  explicit ProcessGroupJob(pid_t pgid) : _pgid(pgid) {}
  // SIGKILL reaches the group. cgroup.kill also reaches members that left the group but stayed in
  // the cgroup.
  ~ProcessGroupJob() override {
    ::kill(-_pgid, SIGKILL);
    std::lock_guard lock(_mutex);
    if (!_cgroup.empty()) {
      writeFile(_cgroup + "/cgroup.kill", "1");
      ::rmdir(_cgroup.c_str());  // busy until the killed processes are gone; swept later
    }
  }

  // Moves the core into its own cgroup.
  void complete() override {
    // The cgroup is optional: any failure here returns quietly and leaves the process group as the
    // only confinement.
    const std::string root = cgroup2Root();
    if (root.empty() || ::access(root.c_str(), W_OK) != 0) return;
    const std::string base = root + "/miraxovpn-tun";
    ::mkdir(base.c_str(), 0755);
    // Swept before this core's own cgroup is made, so only earlier ones can be removed.
    sweepStaleCgroups(base);
    const std::string path = base + "/core-" + std::to_string(_pgid);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return;
    // Writing the pid to cgroup.procs moves that process. Example: pgid 4321 goes to
    // base/core-4321. On failure the empty directory is removed.
    if (!writeFile(path + "/cgroup.procs", std::to_string(_pgid))) {
      ::rmdir(path.c_str());
      return;
    }
    // The destructor reads _cgroup under the same mutex.
    std::lock_guard lock(_mutex);
    _cgroup = path;
  }

 private:
  pid_t _pgid;
  std::mutex _mutex;
  std::string _cgroup;
};

}  // namespace

std::unique_ptr<CoreJob> CoreJob::create(ChildProcess& core, std::string& error) {
  const auto pid = static_cast<pid_t>(core.pid());
  // forkCore's children call setpgid(0, 0), so for them the group id equals the pid.
  if (::getpgid(pid) != pid) {
    error = "process " + std::to_string(pid) + " does not lead its own process group";
    return nullptr;
  }
  return std::make_unique<ProcessGroupJob>(pid);
}

// ---------------------------------------------------------------------------------------------

std::vector<ProcessInfo> listProcesses(std::string& error) {
  std::vector<ProcessInfo> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) {
    error = errnoText(errno);
    return out;
  }
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Only all-digit names are pids; "self" stops at 's', so end does not reach the terminating
    // zero and it is skipped.
    if (*end != '\0' || pid <= 0) continue;
    const std::string base = std::string("/proc/") + e->d_name;
    ProcessInfo info;
    info.pid = pid;
    char buf[4096];
    const ssize_t n = ::readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;  // kernel threads and processes that are gone
    // The exe link of a replaced or deleted binary ends in " (deleted)"; that suffix is stripped
    // so the name is the file name alone.
    std::string exe(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
      exe.resize(exe.size() - deleted.size());
    }
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string is used.
    info.name = exe.substr(exe.rfind('/') + 1);
    std::ifstream stat(base + "/stat");
    std::string statLine;
    std::getline(stat, statLine);
    // The name in stat sits in parentheses and may contain spaces or ')', so fields are read after
    // the last ')': state, then the parent pid. Without a ')', ppid keeps its default.
    const auto close = statLine.rfind(')');
    if (close != std::string::npos) {
      std::istringstream rest(statLine.substr(close + 1));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      info.ppid = ppid;
    }
    out.push_back(std::move(info));
  }
  ::closedir(dir);
  return out;
}

std::string killProcess(ProcessId pid) {
  if (pid <= 0 || pid > INT32_MAX) return errnoText(ESRCH);
  return signalProcess(static_cast<pid_t>(pid), SIGKILL);
}

// ---------------------------------------------------------------------------------------------

std::optional<uid_t> peerUid(int connectionFd) {
  // Only IPv4 connections are handled; other families, or a failed address lookup, give nullopt.
  sockaddr_in local{}, remote{};
  socklen_t len = sizeof local;
  if (::getsockname(connectionFd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  len = sizeof remote;
  if (::getpeername(connectionFd, reinterpret_cast<sockaddr*>(&remote), &len) != 0) return std::nullopt;
  if (local.sin_family != AF_INET || remote.sin_family != AF_INET) return std::nullopt;

  // The peer's socket is the row whose local end is the peer's address and whose remote end is
  // ours. Addresses are printed as the raw 32-bit value, ports in host order.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, localText, remoteText, state, queues, timer, retransmits;
    // uid is the eighth field of a row; rows that do not parse that far are skipped.
    unsigned long uid = 0;
    if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid))
      continue;
    auto parse = [](const std::string& text, std::uint32_t& addr, std::uint16_t& port) {
      const auto colon = text.find(':');
      if (colon == std::string::npos) return false;
      // std::stoul throws on text that is not hex; the catch below skips such rows.
      addr = static_cast<std::uint32_t>(std::stoul(text.substr(0, colon), nullptr, 16));
      port = static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
      return true;
    };
    std::uint32_t la = 0, ra = 0;
    std::uint16_t lp = 0, rp = 0;
    try {
      if (!parse(localText, la, lp) || !parse(remoteText, ra, rp)) continue;
    } catch (const std::exception&) {
      continue;
    }
    if (la == remote.sin_addr.s_addr && lp == ntohs(remote.sin_port) && ra == local.sin_addr.s_addr &&
        rp == ntohs(local.sin_port)) {
      return static_cast<uid_t>(uid);
    }
  }
  // No matching row, for example when the peer has already closed its socket.
  return std::nullopt;
}

}  // namespace miraxo::tun
