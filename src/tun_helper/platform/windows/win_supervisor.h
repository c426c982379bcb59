// Core supervision on Windows: starts the proxy core inside a kill-on-close job object, watches
// the desktop app that asked for it, stops it on request and sweeps stray cores at service start.
// Holds the service state shared by all connections under one lock.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "adapter.h"
#include "platform/platform.h"
#include "platform/windows/win_access.h"
#include "protocol.h"
#include "tasks.h"

namespace miraxo::tun {

struct WinSupervisorOptions {
  std::chrono::milliseconds stopWait{5000};
  std::chrono::milliseconds ownerWaitStep{2000};
  // Rewrites a path on a mapped network drive (tests replace the system's answer).
  std::function<std::string(const std::string&)> resolvePath;
};

class WinCoreSupervisor {
 public:
  // cancelEvent is set when the service stops; it ends the owner monitors' waits.
  WinCoreSupervisor(Adapter& adapter, const WinAccessPolicy& policy, Sleeper& sleeper, TaskGroup& tasks,
                    HANDLE cancelEvent, WinSupervisorOptions options = {});
  ~WinCoreSupervisor();

  IpcResp handleStatus(const std::string& id);
  IpcResp handleStartCore(const std::string& id, const std::string& rawProfile, const CallerIdentity& caller);
  IpcResp handleStopCore(const std::string& id);
  IpcResp handleCleanup(const std::string& id);

  // Service stop: terminates a running core and forgets it without waiting; the job stays open.
  void stopForService();
  // The service is ending: closes the job, which ends every process still inside.
  void killAll();

  long long ownerPid();

 private:
  struct CoreProcess;
  bool runningLocked() const;
  void exitWaiter(std::shared_ptr<CoreProcess> core);
  void monitorOwnerProcess(DWORD pid);

  Adapter& _adapter;
  const WinAccessPolicy& _policy;
  Sleeper& _sleeper;
  TaskGroup& _tasks;
  HANDLE _cancelEvent;
  WinSupervisorOptions _options;

  std::mutex _mu;
  std::shared_ptr<CoreProcess> _core;  // coreCmd and coreLogFile
  HANDLE _job = nullptr;               // coreJob
  std::shared_ptr<CoreProcess> _last;  // the latest core, for killAll
  long long _ownerPid = 0;
};

// Puts a process into a new job object that kills everything inside when its last handle
// closes. Returns the job, or null with error set.
HANDLE createKillOnCloseJob(DWORD pid, std::string& error);

// Terminates stray core processes (executable names starting with "zurazozuror" or "mihomo",
// in any case) other than the helper itself; when onlyChildrenOf is set, only that process's
// children are considered. Returns how many were terminated.
int killOrphanCorePIDs(Sleeper& sleeper, DWORD onlyChildrenOf = 0);

// The service account does not see the user's mapped drives: a path on a drive letter becomes a
// UNC path, through the helper's own UNC root when it runs from a share, else through the drive's
// network redirector device. `queryDevice` answers QueryDosDevice for "X:" ("" when it fails);
// `selfPath` is the helper's own executable path.
std::string resolveNetworkPath(const std::string& path, const std::string& selfPath,
                               const std::function<std::string(const std::string&)>& queryDevice);
// The same with the running helper's path (its UNC root computed once) and the system's devices.
std::string resolveNetworkPath(const std::string& path);
std::string queryDosDevice(const std::string& drive);

}  // namespace miraxo::tun
