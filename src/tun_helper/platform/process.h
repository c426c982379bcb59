// Process facilities used by core supervision, the IPC server and the service entry.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace miraxo::tun {

std::string errnoText(int err);

// Absolute path of the running executable, or "" with error set.
std::string selfExecutablePath(std::string& error);

struct SpawnRequest {
  std::string executable;              // absolute
  std::vector<std::string> arguments;  // without argv[0]
  std::string workingDir;
  int outputFd = -1;  // receives standard output and standard error
};

// Starts processes from one long-lived thread: the parent-death signal of a child is tied to the
// thread that forked it, so forking from short-lived connection threads would kill the core as
// soon as that connection ends. Each child gets its own process group and SIGKILL when the
// launcher (and so the helper) goes away.
class ProcessLauncher {
 public:
  ProcessLauncher();
  ~ProcessLauncher();
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;

  // Returns the pid, or -1 with error set to the system's text.
  pid_t spawn(const SpawnRequest& request, std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// Blocks until the child exits without reaping it, so its pid (and process group) cannot be
// reused while we still hold a record of it.
void waitForChildExitNoReap(pid_t pid);
void reapChild(pid_t pid);

// Watches a process that is not our child.
class ProcessWatch {
 public:
  enum class Result { exited, running, cancelled };
  // Returns null with error set when the process cannot be watched (for example it is gone).
  static std::unique_ptr<ProcessWatch> open(long long pid, std::string& error);
  virtual ~ProcessWatch() = default;
  // Waits at most `timeout`; cancelFd (readable when the service stops) ends the wait early.
  virtual Result wait(std::chrono::milliseconds timeout, int cancelFd) = 0;
};

// The kill-on-close group of a core: its process group plus, when the cgroup v2 hierarchy is
// writable, a dedicated cgroup. Closing it (destroying the object) kills everything still inside.
class CoreJob {
 public:
  static std::unique_ptr<CoreJob> create(pid_t pid, std::string& error);
  ~CoreJob();
  CoreJob(const CoreJob&) = delete;
  CoreJob& operator=(const CoreJob&) = delete;

  // Moves the core into its own cgroup. Moving a process between cgroups can take tens of
  // milliseconds on a busy machine, so this runs off the startCore reply path; until then the
  // process group already holds the core.
  void attachCgroup();
  std::string cgroupPath() const;

 private:
  explicit CoreJob(pid_t pgid) : _pgid(pgid) {}
  pid_t _pgid;
  mutable std::mutex _mutex;
  std::string _cgroup;
};

struct ProcessInfo {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string name;  // file name of the executable
};
std::vector<ProcessInfo> listProcesses(std::string& error);

// Sends a signal; "" on success, else the system's text.
std::string signalProcess(pid_t pid, int signal);
std::string signalGroup(pid_t pgid, int signal);

// The uid that owns the other end of an accepted loopback TCP connection.
std::optional<uid_t> peerUid(int connectionFd);

}  // namespace miraxo::tun
