// Process facilities used by core supervision, the service and its orphan sweep. Each system
// implements them (platform/linux/process.cpp, platform/windows/win_process.cpp); tests use the
// real system.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace miraxo::tun {

using ProcessId = long long;

// The C library's text for an errno value.
std::string errnoText(int err);

// Absolute path of the running executable, or "" with error set.
std::string selfExecutablePath(std::string& error);
// The folder part of a path ("" when it has none).
std::string folderOf(const std::string& path);
ProcessId currentProcessId();

// Windows services cannot see the user's mapped drives and rewrite such paths; Linux has no drive
// letters and every absolute path means the same for root as for the user, so there it is the
// identity.
std::string resolveNetworkPath(const std::string& path);

// An open file of the system that a started core receives as its output: a descriptor (Linux) or
// a HANDLE (Windows). Closed when this goes away.
class OutputFile {
 public:
  OutputFile() = default;
  explicit OutputFile(std::intptr_t native) : _native(native) {}
  ~OutputFile() { reset(); }
  OutputFile(OutputFile&& other) noexcept : _native(std::exchange(other._native, kNone)) {}
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      reset();
      _native = std::exchange(other._native, kNone);
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  explicit operator bool() const { return _native != kNone; }
  std::intptr_t native() const { return _native; }
  void reset();

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t _native = kNone;
};

// Set once when the service stops; the waits that take it end early.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void set();
  // The system's waitable object: an eventfd (Linux) or a manual-reset event HANDLE (Windows).
  std::intptr_t native() const { return _native; }

 private:
  std::intptr_t _native;
};

struct SpawnRequest {
  std::string executable;              // absolute
  std::vector<std::string> arguments;  // without argv[0]
  std::string workingDir;
  std::intptr_t output = -1;  // an OutputFile's native(): receives standard output and standard error
};

// A started core.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual ProcessId pid() const = 0;
  // Lets it run. Windows starts it suspended, so that it is inside its job before it can start
  // anything of its own; a forked core already runs, inside its own process group.
  virtual void resume() = 0;
  // Blocks until it exits. Its id stays held (Linux: the child is not reaped) until release(), so
  // it cannot be reused while the process may still be signalled.
  virtual void waitForExit() = 0;
  virtual void release() = 0;
  // Asks it to end: SIGTERM to its process group, or SIGKILL when `force`. Windows has no request
  // form: both end it at once with exit code 1.
  virtual void terminate(bool force) = 0;
};

// Starts cores. On Linux from one long-lived thread: the parent-death signal of a child is tied to
// the thread that forked it, so forking from short-lived connection threads would kill the core as
// soon as that connection ends. Each child gets its own process group and SIGKILL when the
// launcher (and so the helper) goes away. Only the output file is inherited.
class ProcessLauncher {
 public:
  ProcessLauncher();
  ~ProcessLauncher();
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;

  // Returns the started (Windows: suspended) core, or null with error set to the system's text.
  std::unique_ptr<ChildProcess> spawn(const SpawnRequest& request, std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// The kill-on-close group of a core: its process group plus, when the cgroup v2 hierarchy is
// writable, a dedicated cgroup (Linux); a job object (Windows). Destroying it kills everything
// still inside.
class CoreJob {
 public:
  static std::unique_ptr<CoreJob> create(ChildProcess& core, std::string& error);
  virtual ~CoreJob() = default;
  // Finishes the group off the startCore reply path: moving a process between cgroups can take
  // tens of milliseconds on a busy machine; until then the process group already holds the core.
  virtual void complete() {}
};

// Watches a process that is not our child.
class ProcessWatch {
 public:
  enum class Result { exited, running, cancelled, failed };
  // Returns null with error set when the process cannot be watched (for example it is gone).
  static std::unique_ptr<ProcessWatch> open(ProcessId pid, std::string& error);
  virtual ~ProcessWatch() = default;
  // Waits at most `timeout`; `cancel` ends the wait early. failed: the wait itself failed and
  // tells nothing (error() says why).
  virtual Result wait(std::chrono::milliseconds timeout, const StopSignal* cancel) = 0;
  virtual std::string error() const { return {}; }
};

struct ProcessInfo {
  ProcessId pid = 0;
  ProcessId ppid = 0;
  std::string name;  // file name of the executable
};
std::vector<ProcessInfo> listProcesses(std::string& error);

// Ends a process at once (SIGKILL; on Windows with exit code 1); "" or the system's text.
std::string killProcess(ProcessId pid);

}  // namespace miraxo::tun
