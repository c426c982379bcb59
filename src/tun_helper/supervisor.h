// Starts the proxy core on request, ties it to the helper, watches the desktop app that asked for
// it and stops it; holds the service state shared by all connections under one lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/service_system.h"
#include "protocol.h"
#include "tasks.h"

namespace miraxo::tun {

struct SupervisorOptions {
  // How long a core may take to end after it was asked to before it is killed.
  std::chrono::milliseconds killGrace{2000};
  std::chrono::milliseconds stopWait{5000};
  std::chrono::milliseconds ownerWaitStep{2000};
  // Run by stopCore (also when no core runs) and cleanup: removes routing a core that died left.
  std::function<void()> clearLeftoverRouting;
  // How the profile's paths look to the service; resolveNetworkPath unless tests replace it.
  std::function<std::string(const std::string&)> resolvePath;
};

class CoreSupervisor {
 public:
  // `cancel` is set when the service stops; it ends the owner monitors' waits.
  CoreSupervisor(Adapter& adapter, const AccessPolicy& policy, Sleeper& sleeper, TaskGroup& tasks,
                 const StopSignal& cancel, SupervisorOptions options = {});
  ~CoreSupervisor();

  IpcResp handleStatus(const std::string& id);
  // caller: who sent the request; the core's configuration must be readable by them.
  IpcResp handleStartCore(const std::string& id, const std::string& rawProfile, const CallerIdentity& caller);
  IpcResp handleStopCore(const std::string& id);
  IpcResp handleCleanup(const std::string& id);

  // Service stop: terminates a running core and forgets it without waiting.
  void stopForService();
  // The service is ending: closes the kill-on-close group and kills every core still winding
  // down from a terminate, so that nothing waits for a core's grace period.
  void killAll();

  // For tests: the owner currently watched.
  ProcessId ownerPid();

 private:
  struct CoreProcess;
  bool runningLocked() const;
  void terminate(const std::shared_ptr<CoreProcess>& core);
  void exitWaiter(std::shared_ptr<CoreProcess> core, std::weak_ptr<CoreJob> job);
  void monitorOwnerProcess(ProcessId pid);

  Adapter& _adapter;
  const AccessPolicy& _policy;
  Sleeper& _sleeper;
  TaskGroup& _tasks;
  const StopSignal& _cancel;
  SupervisorOptions _options;
  ProcessLauncher _launcher;

  std::mutex _mu;
  std::shared_ptr<CoreProcess> _core;                    // the running core and its log file
  std::shared_ptr<CoreJob> _job;                         // closing the last reference kills the group
  std::vector<std::weak_ptr<CoreProcess>> _terminating;  // asked to end, maybe not ended yet
  ProcessId _ownerPid = 0;
};

// Terminates stray core processes left from an earlier run (names starting with "zurazozuror" or
// "mihomo", in any case), other than the helper itself. When onlyChildrenOf is set, only that
// process's children are considered. Returns how many were terminated.
int killOrphanCorePIDs(Sleeper& sleeper, ProcessId onlyChildrenOf = 0);

}  // namespace miraxo::tun
