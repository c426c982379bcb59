#pragma once
// Runs the proxy core: writes its configuration, starts it (directly in
// system-proxy mode, through the TUN helper in TUN mode), points the desktop
// at it, watches it from a guardian thread and answers the status queries.
// One instance per process; every method is safe to call from any thread.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "runtime_config.h"
#include "session_lock.h"

namespace miraxo::corelib {

class CoreDriver {
 public:
  static CoreDriver& instance();
  ~CoreDriver();

  /// Empty text on success, else the failure message.
  std::string start(const std::string& profileJson);
  /// Synchronous and idempotent.
  void stop();

  /// Stops a core and puts back a desktop proxy left by a session that died,
  /// unless a live process (this one included) owns the data folder. Run once
  /// when the library is loaded.
  void cleanUpLeftovers();

  /// Runs `work` under the driver's lock while no session of any process owns
  /// the data folder (waiting for a start or a guardian restart to finish);
  /// returns false without running it when one does.
  bool withoutSession(const std::function<void()>& work);

  nlohmann::ordered_json status();
  void setDevMode(bool on) { _devMode = on; }
  bool devMode() const { return _devMode; }
  /// Whether the latest start (running or not) was in TUN mode: the core's
  /// log is then the helper's file.
  bool tunMode() const { return _tunMode; }

  nlohmann::ordered_json guardianStatus();
  void acknowledgeGuardianReconnect();

  nlohmann::ordered_json urlTestHealth();
  nlohmann::ordered_json probeExitIp();

  /// Whether a core of ours runs and its local proxy port.
  bool running();

 private:
  CoreDriver();

  struct Session {
    RuntimeConfig runtime;
    RuntimeSettings settings;
    std::string executable;
    pid_t pid = 0;  ///< system-proxy mode only
    bool exited = false;
    std::string exitText;
  };

  struct Guardian {
    std::string state = "disconnected";
    int consecutiveFailures = 0;
    int healthProbeFailures = 0;
    int healthyTicks = 0;
    bool needsFullReconnect = false;
    std::optional<std::string> lastErrorCode;
    std::optional<std::string> triggerSource;
  };

  std::string startLocked(const std::string& profileJson);  ///< needs _opMutex and _lock
  std::string launchLocked(Session& session);               ///< needs _opMutex
  void stopCoreLocked();                                    ///< needs _opMutex and _lock
  bool sessionAliveLocked();                                ///< needs _mutex
  bool controllerReady(const Session& session, long timeoutMs);
  void ensureGuardianThread();
  void guardianLoop();
  void guardianTick();
  void restartFromGuardian(const std::string& code, const std::string& trigger);

  std::mutex _opMutex;  ///< serialises start, stop, guardian restarts and repairs
  SessionLock _lock;    ///< held while a session runs; needs _opMutex
  std::mutex _mutex;    ///< guards the fields below
  std::optional<Session> _session;
  std::string _error;
  std::string _exitIp;
  Guardian _guardian;

  std::atomic<bool> _devMode{false};
  std::atomic<bool> _tunMode{false};
  std::thread _guardianThread;
  std::condition_variable _wake;
  bool _quit = false;
};

}  // namespace miraxo::corelib
