#pragma once
// Child processes started from an argument vector (never a shell).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace miraxo::corelib {

/// Starts `argv` in its own process group with stdin on /dev/null and
/// stdout/stderr appended to `logFile` (or /dev/null when empty). The child
/// dies with this process, however this process ends (parent-death signal,
/// set from a thread that lives as long as the process). `argv[0]` is a path.
/// Throws std::runtime_error with the system's text on failure.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile);

/// Whether our child `pid` still runs; reaps it (and stores its status) when it
/// has exited.
bool childAlive(pid_t pid, int* exitStatus = nullptr);

/// SIGTERM to the child's group, wait up to `grace`, then SIGKILL; reaps it.
void terminateChild(pid_t pid, std::chrono::milliseconds grace);

/// Human text for a wait status ("exit code 2", "signal 9").
std::string describeExit(int status);

struct CapturedRun {
  int exitCode = -1;  ///< -1 when it did not finish in time or could not start
  bool timedOut = false;
  std::string output;  ///< stdout only
  std::string error;   ///< why it could not run, if so
};

/// Runs `argv` to completion, collecting its stdout, bounded by `timeout`.
/// `argv[0]` must be an absolute path: nothing is looked up on PATH.
CapturedRun runCapture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

/// Looks `name` up on PATH unless it already holds a slash.
std::optional<std::filesystem::path> findProgram(const std::string& name);

/// A system program (pkexec, gsettings) from the system's own folders, never
/// from PATH; a name with a slash must be an absolute path to an executable.
std::optional<std::filesystem::path> findSystemProgram(const std::string& name);

}  // namespace miraxo::corelib
