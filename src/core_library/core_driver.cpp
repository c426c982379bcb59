/*
 * Runs the proxy core, either as a child process or through the root TUN helper, and keeps it
 * running. CoreDriver is a process-wide singleton: start and stop hold _opMutex and the folder
 * lock _lock, write the generated runtime configuration, launch the core and wait until its
 * loopback controller accepts the session's random secret. _mutex guards the session, the error
 * text and the guardian state that the status calls read. A guardian thread wakes on an interval,
 * checks the process and the controller, and restarts the core until guardian_max_retries is
 * exceeded, then asks for a full reconnect.
 */
#include "core_driver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "c_text.h"
#include "common/json_bounded.h"
#include "common/json_read.h"
#include "config.h"
#include "envelope/envelope.h"
#include "event_log.h"
#include "http_client.h"
#include "paths.h"
#include "ports.h"
#include "process.h"
#include "system_proxy.h"
#include "tun_helper_client.h"

namespace miraxo::corelib {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCoreName = "MiraxoCore";

fs::path pidFilePath() {
  return coreHomeDir() / "core.pid";
}

// Turns 16 random bytes into 32 hex characters; sodium is initialised first because
// randombytes_buf depends on it.
std::string randomSecret() {
  envelope::ensureSodium();
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

void writePrivateFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // O_CLOEXEC keeps the descriptor out of the spawned core. The fchmod after the open also
  // tightens a file that already existed with wider rights, because the mode given to open applies
  // only to newly created files.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);  // the file holds node credentials
  // A short write counts as failure; the descriptor is closed before the throw.
  const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// A core left running by a session that died: stop it when it is ours.
void killStaleCore() {
  std::ifstream in(pidFilePath());
  pid_t pid = 0;
  // A missing file, an unreadable number and pids of 1 or less are skipped, since kill treats 0
  // and negative pids as groups and 1 is init.
  if (!(in >> pid) || pid <= 1) return;
  in.close();
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  // Only a process whose command line names this runtime configuration is signalled, so a reused
  // pid belonging to another program is left alone.
  if (args.find(runtimeConfigPath().string()) != std::string::npos) {
    logEvent("WARN", "stopping a proxy core left by an earlier session (pid " + std::to_string(pid) + ")");
    ::kill(pid, SIGTERM);
    // Waits up to 100 rounds of 20 ms, about two seconds, for SIGTERM to take effect before
    // sending SIGKILL.
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
  std::error_code ec;
  // Once the file has been read, it is removed whether or not the process matched.
  fs::remove(pidFilePath(), ec);
}

std::string lastLogLines(const fs::path& log, std::size_t count) {
  std::string error;
  std::string out;
  // Tail lines are joined with " | " so they fit in one error message; a read error yields empty
  // text.
  for (const auto& l : tailLines(log, count, error)) out += (out.empty() ? "" : " | ") + l;
  return out;
}

// Empty config uses defaultName beside the library. A relative path with a slash is resolved from
// the library folder. A bare name is tried beside the library, then on the search path. Anything
// else is returned as given, and startLocked then checks that it is executable.
fs::path resolveExecutable(const std::string& configured, const char* defaultName) {
  if (configured.empty()) return libraryDir() / defaultName;
  fs::path path(configured);
  if (path.is_relative() && configured.find('/') != std::string::npos)
    path = libraryDir() / path;
  else if (path.is_relative()) {
    const fs::path beside = libraryDir() / path;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    if (auto found = findProgram(configured)) return *found;
  }
  return path;
}

RuntimeSettings settingsFrom(const EffectiveConfig& config, bool devMode) {
  // The controller port is left unset here; startLocked picks a free one afterwards.
  RuntimeSettings settings;
  settings.mixedPort = mixedPort();
  settings.secret = randomSecret();
  settings.urlTestUrl = config.text("mihomo_url_test_url");
  settings.urlTestIntervalSeconds = config.integer("mihomo_url_test_interval_seconds", 30);
  settings.urlTestTolerance = config.integer("mihomo_url_test_tolerance", 50);
  settings.urlTestLazy = config.flag("mihomo_url_test_lazy");
  if (const auto it = config.values.find("direct_domains"); it != config.values.end() && it->is_array())
    for (const auto& domain : *it)
      if (domain.is_string()) settings.directDomains.push_back(domain.get<std::string>());
  settings.devMode = devMode;
  return settings;
}

}  // namespace

CoreDriver& CoreDriver::instance() {
  static CoreDriver driver;
  return driver;
}

CoreDriver::CoreDriver() {
  // Build the statics we use before this one, so that they outlive it at exit.
  (void)recentEvents();
  (void)currentConfig();
}

CoreDriver::~CoreDriver() {
  {
    std::lock_guard lock(_mutex);
    // _quit is set under _mutex, so the guardian sees it either before it waits or through the
    // notify below.
    _quit = true;
  }
  _wake.notify_all();
  if (_guardianThread.joinable()) _guardianThread.join();
  // Errors during this exit-time stop are swallowed, and the core is stopped only when this
  // process holds or can take the folder lock.
  try {
    std::lock_guard op(_opMutex);
    if (_lock.tryAcquire()) stopCoreLocked();
    _lock.release();
  } catch (...) {
  }
}

void CoreDriver::cleanUpLeftovers() {
  std::lock_guard op(_opMutex);
  // Held: our own session. Busy: a live process owns what is there.
  if (_lock.held() || !_lock.tryAcquire()) return;
  killStaleCore();
  if (const std::string error = SystemProxy::restore(); !error.empty())
    logEvent("WARN", "could not restore the system proxy left by an earlier session: " + error);
  _lock.release();
}

bool CoreDriver::withoutSession(const std::function<void()>& work) {
  std::lock_guard op(_opMutex);
  {
    std::lock_guard lock(_mutex);
    if (_session) return false;
  }
  // No session here and the folder lock taken: the work runs with the lock held, and the lock is
  // released on both the normal and the throwing path.
  if (!_lock.tryAcquire()) return false;
  try {
    work();
  } catch (...) {
    _lock.release();
    throw;
  }
  _lock.release();
  return true;
}

bool CoreDriver::controllerReady(const Session& session, long timeoutMs) {
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(session.settings.controllerPort) + "/version";
  request.headers = {"Authorization: Bearer " + session.settings.secret};
  request.timeoutMs = timeoutMs;
  // Ready means HTTP 200 with a JSON object holding "version"; any transport error, including a
  // timeout, counts as not ready.
  request.maxBodyBytes = 64 * 1024;
  // The secret is this session's own: only a core started with our
  // configuration accepts it (another process's core answers 401).
  try {
    const HttpResponse response = performHttp(request);
    const json body = miraxo::parseJsonBounded(response.body);
    return response.status == 200 && body.is_object() && body.contains("version");
  } catch (const TransportError&) {
    return false;
  }
}

std::string CoreDriver::launchLocked(Session& session) {
  const EffectiveConfig config = currentConfig();
  // The start time is clamped to 1 to 120 seconds, with a default of 10.
  const auto deadline = steady_clock::now() + seconds(std::clamp<std::int64_t>(
                                                  config.integer("core_start_timeout_seconds", 10), 1, 120));
  session.exited = false;
  session.exitText.clear();
  std::error_code ec;
  fs::create_directories(logDir(), ec);

  if (session.runtime.tunMode) {
    json profile;
    profile["executable"] = session.executable;
    profile["config_path"] = runtimeConfigPath().string();
    profile["home_dir"] = coreHomeDir().string();
    // The helper runs as root and only writes core output inside its own
    // root-owned log folder, so the path names a file there.
    profile["log_path"] = tunCoreLogPath().string();
    profile["owner_pid"] = static_cast<std::int64_t>(::getpid());
    profile["dev_mode"] = session.settings.devMode;
    // Checked before any command is sent, so a non-empty answer ends the start with nothing handed
    // to the listener.
    if (const std::string impostor = checkHelperListener(); !impostor.empty())
      return "tun_service_unavailable: " + impostor;
    json reply;
    try {
      reply = sendHelperCommand("startCore", &profile);
      if (reply.value("error", std::string()) == "core_already_running") {
        // A core from an earlier session of ours; replace it.
        sendHelperCommand("stopCore", nullptr, 8000);
        reply = sendHelperCommand("startCore", &profile);
      }
    } catch (const HelperUnavailable& e) {
      return std::string("tun_service_unavailable: ") + e.what();
    }
    if (reply.value("ok", json(false)) != json(true)) {
      const auto error = reply.find("error");
      return "tun_start_failed: " + (error != reply.end() && error->is_string()
                                         ? error->get<std::string>()
                                         : std::string("unknown_error"));
    }
    // The controller is probed with a 300 ms limit about every 20 ms until the deadline; unlike
    // the direct launch, there is no child here to check for exit.
    while (steady_clock::now() < deadline) {
      if (controllerReady(session, 300)) return {};
      std::this_thread::sleep_for(20ms);
    }
    try {
      // A core that never answered is stopped through the helper; an unreachable helper is
      // ignored, since the error below is returned either way.
      sendHelperCommand("stopCore", nullptr, 8000);
    } catch (const HelperUnavailable&) {
    }
    return "tun_start_failed: the proxy core did not answer within its start time; " +
           lastLogLines(tunCoreLogPath(), 3);
  }

  try {
    // The core gets its home folder and the generated configuration, and its output goes to
    // coreLogPath.
    session.pid =
        spawnProcess({session.executable, "-d", coreHomeDir().string(), "-f", runtimeConfigPath().string()},
                     coreLogPath());
  } catch (const std::exception& e) {
    return std::string("core_start_failed: ") + e.what();
  }
  try {
    writePrivateFile(pidFilePath(), std::to_string(session.pid) + "\n");
  } catch (const std::exception&) {
    // Only the crash clean-up needs it.
  }
  while (steady_clock::now() < deadline) {
    int status = 0;
    // A child that exits during start is reported with its exit status and the last three log
    // lines.
    if (!childAlive(session.pid, &status)) {
      session.pid = 0;
      const std::string tail = lastLogLines(coreLogPath(), 3);
      return "core_start_failed: the proxy core exited during start (" + describeExit(status) + ")" +
             (tail.empty() ? "" : ": " + tail);
    }
    if (controllerReady(session, 300)) return {};
    std::this_thread::sleep_for(10ms);
  }
  // Time ran out: the child is terminated with a 2 s limit and the pid is cleared, so later checks
  // do not probe it.
  terminateChild(session.pid, 2s);
  session.pid = 0;
  return "core_start_failed: the proxy core did not answer within its start time";
}

std::string CoreDriver::start(const std::string& profileJson) {
  std::lock_guard op(_opMutex);
  std::string lockError;
  if (!_lock.tryAcquire(&lockError)) {
    logEvent("ERROR", "proxy core not started: " + lockError);
    return lockError;
  }
  const std::string result = startLocked(profileJson);
  bool running = false;
  {
    std::lock_guard lock(_mutex);
    running = _session.has_value();
  }
  // The folder lock stays held only while a session exists; any failed start gives it back.
  if (!running) _lock.release();
  return result;
}

std::string CoreDriver::startLocked(const std::string& profileJson) {
  // Any earlier session is stopped first, so start also serves as a restart.
  stopCoreLocked();
  {
    std::lock_guard lock(_mutex);
    _guardian = Guardian{};
    _error.clear();
    _exitIp.clear();
  }
  // Restores the desktop proxy and removes a core left by a dead session before new ports are
  // checked.
  if (const std::string error = SystemProxy::restore(); !error.empty())
    logEvent("WARN", "could not restore the previous system proxy: " + error);
  killStaleCore();

  const json profile = miraxo::parseJsonBounded(profileJson);
  if (profile.is_discarded() || !profile.is_object())
    return "invalid_profile: the runtime profile is not a JSON object";

  const EffectiveConfig config = currentConfig();
  Session session;
  session.settings = settingsFrom(config, _devMode);
  try {
    session.settings.controllerPort = pickFreePort();
    // A port of 0 means no free port was found; a ProfileError from building the configuration
    // becomes the returned message.
    if (session.settings.controllerPort == 0)
      return "core_start_failed: no free loopback port for the controller";
    session.runtime = buildRuntimeConfig(profile, session.settings);
  } catch (const ProfileError& e) {
    return e.what();
  }
  _tunMode = session.runtime.tunMode;

  const std::uint16_t port = session.settings.mixedPort;
  // The mixed port comes from the settings and is not picked freely, so it is checked here, and
  // the holders are named in the message when it is taken.
  if (!portAvailable(port)) {
    std::string message =
        "local proxy address 127.0.0.1:" + std::to_string(port) + " is unavailable (address already in use)";
    if (const std::string holders = portHolders(port); !holders.empty())
      message += "; port_occupied_by=" + holders;
    logEvent("ERROR", message);
    return message;
  }

  // With no core_executable configured, the default name is looked up beside the library.
  session.executable = resolveExecutable(config.text("core_executable"), "zurazozuror").string();
  if (::access(session.executable.c_str(), X_OK) != 0)
    return "core_start_failed: proxy core executable not found: " + session.executable;
  try {
    // The runtime configuration holds node credentials, so it goes through the owner-only writer.
    writePrivateFile(runtimeConfigPath(), session.runtime.yaml);
  } catch (const std::exception& e) {
    return std::string("core_start_failed: ") + e.what();
  }

  // On failure the error is kept in _error for status and no session is stored, so start then
  // releases the lock.
  if (const std::string error = launchLocked(session); !error.empty()) {
    logEvent("ERROR", "proxy core start failed: " + error);
    std::lock_guard lock(_mutex);
    _error = error;
    return error;
  }

  std::string note;
  // In TUN mode the core routes traffic itself. Only system-proxy mode points the desktop at the
  // mixed port, and a non-empty note from apply is kept as a warning in _error, not treated as a
  // failure.
  if (!session.runtime.tunMode) note = SystemProxy::apply(port);
  logEvent("SUCCESS", std::string("proxy core running (") +
                          (session.runtime.tunMode ? "TUN" : "system proxy") + " mode, profile " +
                          session.runtime.profileName + ")");
  if (!note.empty()) logEvent("WARN", note);
  {
    std::lock_guard lock(_mutex);
    // The session is published only after the controller answered, so status never reports a core
    // that is still starting.
    _session = std::move(session);
    _error = note;
    _guardian.state = "connected";
  }
  // The first start creates the watchdog thread; later starts only wake it.
  ensureGuardianThread();
  return {};
}

void CoreDriver::stopCoreLocked() {
  std::optional<Session> session;
  {
    std::lock_guard lock(_mutex);
    // The session is detached under _mutex and stopped after that lock is released, so status
    // calls do not wait on the stop.
    session.swap(_session);
    _exitIp.clear();
  }
  if (session) {
    if (session->runtime.tunMode) {
      try {
        sendHelperCommand("stopCore", nullptr, 8000);
      } catch (const HelperUnavailable& e) {
        logEvent("WARN", std::string("TUN helper did not take the stop: ") + e.what());
      }
    } else {
      // A direct child is terminated with a 3 s limit.
      terminateChild(session->pid, 3s);
    }
    std::error_code ec;
    fs::remove(pidFilePath(), ec);
    logEvent("INFO", "proxy core stopped");
  }
  // The desktop proxy is restored even when there was no session, so a stop always clears a
  // setting left behind.
  if (const std::string error = SystemProxy::restore(); !error.empty())
    logEvent("WARN", "could not restore the system proxy: " + error);
}

void CoreDriver::stop() {
  std::lock_guard op(_opMutex);
  // With no session here and the folder owned by another process, its core
  // and its saved desktop settings are not ours to touch.
  if (_lock.tryAcquire()) stopCoreLocked();
  _lock.release();
  std::lock_guard lock(_mutex);
  // Guardian state and the error are reset whether or not a core was stopped.
  _guardian = Guardian{};
  _error.clear();
}

bool CoreDriver::sessionAliveLocked() {
  if (!_session) return false;
  // A TUN core is not our child; it counts as alive until the guardian marks it exited.
  if (_session->runtime.tunMode) return !_session->exited;
  if (_session->exited) return false;
  int status = 0;
  // The exit status is recorded once, the first time the child is found dead; later calls return
  // false through exited.
  if (childAlive(_session->pid, &status)) return true;
  _session->exited = true;
  _session->exitText = describeExit(status);
  return false;
}

bool CoreDriver::running() {
  std::lock_guard lock(_mutex);
  return sessionAliveLocked();
}

json CoreDriver::status() {
  std::lock_guard lock(_mutex);
  const bool alive = sessionAliveLocked();
  json out;
  out["running"] = alive;
  out["core"] = kCoreName;
  out["active_profile"] = _session ? _session->runtime.profileName : std::string();
  out["runtime_config"] = _session ? runtimeConfigPath().string() : std::string();
  out["log_dir"] = logDir().string();
  out["exit_ip"] = alive ? _exitIp : std::string();
  std::string error = _error;
  // A dead session with no stored error is explained by its exit text.
  if (_session && !alive && error.empty())
    error = "core_exited: the proxy core stopped (" + _session->exitText + ")";
  out["error"] = error.empty() ? json(nullptr) : json(error);
  return out;
}

// ---- guardian --------------------------------------------------------------

void CoreDriver::ensureGuardianThread() {
  {
    std::lock_guard lock(_mutex);
    // joinable keeps a second thread from starting, and no thread starts once shutdown has begun.
    if (!_guardianThread.joinable() && !_quit) _guardianThread = std::thread([this] { guardianLoop(); });
  }
  // Let a running loop pick up a changed interval now.
  _wake.notify_all();
}

void CoreDriver::guardianLoop() {
  std::unique_lock lock(_mutex);
  while (!_quit) {
    // The interval is read again every round and clamped to 20 ms through 10 minutes, so a
    // configuration change applies at the next wake.
    const auto interval = milliseconds(
        std::clamp<std::int64_t>(currentConfig().integer("guardian_interval_ms", 5000), 20, 600000));
    // wait_for releases _mutex while it sleeps; the destructor or a new start can wake it early.
    _wake.wait_for(lock, interval);
    if (_quit) break;
    // The tick runs without _mutex because it takes _opMutex and _mutex itself and makes network
    // calls.
    lock.unlock();
    try {
      guardianTick();
    } catch (const std::exception& e) {
      logEvent("ERROR", std::string("guardian check failed: ") + e.what());
    }
    lock.lock();
  }
}

void CoreDriver::guardianTick() {
  // Start and stop win over the watchdog: skip this round while they run.
  std::unique_lock op(_opMutex, std::try_to_lock);
  if (!op.owns_lock()) return;
  std::optional<Session> copy;
  bool alive = false;
  {
    std::lock_guard lock(_mutex);
    // With no session, or a guardian that has already given up, nothing is checked until the user
    // reconnects.
    if (!_session || _guardian.needsFullReconnect) return;
    alive = sessionAliveLocked();
    // The probes below use this copy, so they run without _mutex held.
    copy = *_session;
  }
  if (copy->runtime.tunMode && alive) {
    try {
      const json reply = sendHelperCommand("status", nullptr, 3000);
      const auto data = reply.find("data");
      // Only an explicit core_running of false counts; a missing field is read as running.
      if (data != reply.end() && data->is_object() &&
          data->value("core_running", json(true)) == json(false)) {
        alive = false;
        std::lock_guard lock(_mutex);
        // _session is still present here because start and stop also need _opMutex, which this
        // tick holds.
        _session->exited = true;
        _session->exitText = "reported stopped by the TUN helper";
      }
    } catch (const HelperUnavailable&) {
      // Counted by the controller probe below.
    }
  }
  if (!alive) {
    restartFromGuardian("core_exited", "process_exit");
    return;
  }
  const bool healthy = controllerReady(*copy, 2000);
  const EffectiveConfig config = currentConfig();
  // With the default threshold of 3 and 5 s ticks, three failed probes in a row, about 15 s,
  // trigger a restart; the state is "degraded" in between.
  const int threshold = static_cast<int>(config.integer("guardian_probe_failure_threshold", 3));
  {
    std::lock_guard lock(_mutex);
    if (healthy) {
      _guardian.healthProbeFailures = 0;
      _guardian.state = "connected";
      // A core that stays healthy for a while earns its retries back.
      if (++_guardian.healthyTicks >= 10) _guardian.consecutiveFailures = 0;
      return;
    }
    _guardian.healthyTicks = 0;
    ++_guardian.healthProbeFailures;
    if (_guardian.healthProbeFailures < threshold) {
      _guardian.state = "degraded";
      return;
    }
  }
  restartFromGuardian("health_probe_failed", "health_probe");
}

void CoreDriver::restartFromGuardian(const std::string& code, const std::string& trigger) {
  const int maxRetries = static_cast<int>(currentConfig().integer("guardian_max_retries", 5));
  std::optional<Session> session;
  {
    std::lock_guard lock(_mutex);
    ++_guardian.consecutiveFailures;
    _guardian.healthyTicks = 0;
    _guardian.lastErrorCode = code;
    _guardian.triggerSource = trigger;
    // With the default of 5, the sixth restart request without ten healthy ticks in between gives
    // up.
    if (_guardian.consecutiveFailures > maxRetries) {
      _guardian.state = "failed";
      _guardian.needsFullReconnect = true;
      _error = "guardian_gave_up: " + code;
    } else {
      _guardian.state = "reconnecting";
      session = _session;
    }
  }
  // On giving up, the core is stopped and the folder lock is released, and status then shows the
  // guardian_gave_up error.
  if (!session) {
    logEvent("ERROR", "guardian gave up after " + std::to_string(maxRetries) + " restarts (" + code + ", " +
                          trigger + "); a full reconnect is needed");
    stopCoreLocked();
    _lock.release();
    return;
  }
  logEvent("WARN", "guardian restarting the proxy core (" + code + ", " + trigger + ")");
  if (!session->runtime.tunMode) {
    terminateChild(session->pid, 2s);
  } else if (code != "core_exited") {
    // A core that died left its routes into the device, so traffic stays blocked until the new
    // core takes them over; stopping through the helper would clear them and let traffic out in
    // the clear meanwhile. Only a core that still runs needs the stop.
    try {
      sendHelperCommand("stopCore", nullptr, 8000);
    } catch (const HelperUnavailable&) {
    }
  }
  // The restart reuses the session's executable, ports and secret, and the runtime configuration
  // already written to disk.
  const std::string error = launchLocked(*session);
  std::string note;
  // While the core was down something (a repair, the user) may have taken
  // the desktop off our proxy: a restarted session must carry traffic again.
  if (error.empty() && !session->runtime.tunMode && !SystemProxy::pointsAt(session->settings.mixedPort))
    note = SystemProxy::apply(session->settings.mixedPort);
  std::lock_guard lock(_mutex);
  if (!_session) return;
  if (error.empty()) {
    *_session = std::move(*session);
    _guardian.state = "connected";
    _guardian.healthProbeFailures = 0;
    if (!note.empty()) {
      _error = note;
      logEvent("WARN", note);
    }
    logEvent("SUCCESS", "guardian restarted the proxy core");
  } else {
    // A failed restart marks the session exited, so the next tick counts another failure and tries
    // again.
    _session->pid = 0;
    _session->exited = true;
    _session->exitText = error;
    logEvent("ERROR", "guardian restart failed: " + error);
  }
}

json CoreDriver::guardianStatus() {
  std::lock_guard lock(_mutex);
  json out;
  out["state"] = _guardian.state;
  out["consecutive_failures"] = _guardian.consecutiveFailures;
  // The retry limit is read from the current configuration, not from the one in force when
  // counting began.
  out["max_retries"] = currentConfig().integer("guardian_max_retries", 5);
  out["needs_full_reconnect"] = _guardian.needsFullReconnect;
  out["health_probe_failures"] = _guardian.healthProbeFailures;
  out["last_error_code"] = _guardian.lastErrorCode ? json(*_guardian.lastErrorCode) : json(nullptr);
  out["trigger_source"] = _guardian.triggerSource ? json(*_guardian.triggerSource) : json(nullptr);
  return out;
}

void CoreDriver::acknowledgeGuardianReconnect() {
  std::lock_guard lock(_mutex);
  // Only a guardian that has given up is reset; in any other state the call does nothing.
  if (!_guardian.needsFullReconnect) return;
  _guardian = Guardian{};
  _error.clear();
}

// ---- URL test and exit IP --------------------------------------------------

json CoreDriver::urlTestHealth() {
  json out;
  out["healthy"] = false;
  out["latest_delay_ms"] = 0;
  out["current_proxy"] = "";
  out["checked_at"] = isoNow();
  out["error"] = nullptr;
  std::optional<Session> session;
  {
    std::lock_guard lock(_mutex);
    // A copy is taken so the HTTP call runs without _mutex.
    if (sessionAliveLocked()) session = _session;
  }
  if (!session) {
    out["error"] = "service_not_running";
    return out;
  }
  out["current_proxy"] = session->runtime.proxyName;
  const EffectiveConfig config = currentConfig();
  // The test timeout is clamped to 100 ms through 60 s; the HTTP limit adds 2 s so the controller
  // can report its own timeout first.
  const std::int64_t timeout =
      std::clamp<std::int64_t>(config.integer("url_test_timeout_ms", 5000), 100, 60000);
  HttpRequest request;
  // Proxy name and test URL are percent-encoded because they go into the path and the query.
  request.url = "http://127.0.0.1:" + std::to_string(session->settings.controllerPort) + "/proxies/" +
                urlEncode(session->runtime.proxyName) + "/delay?timeout=" + std::to_string(timeout) +
                "&url=" + urlEncode(config.text("mihomo_url_test_url"));
  request.headers = {"Authorization: Bearer " + session->settings.secret};
  request.timeoutMs = static_cast<long>(timeout + 2000);
  request.maxBodyBytes = 64 * 1024;
  try {
    const HttpResponse response = performHttp(request);
    const json body = miraxo::parseJsonBounded(response.body);
    const auto delay = body.is_object() ? body.find("delay") : body.end();
    if (response.status == 200 && body.is_object() && delay != body.end() && delay->is_number()) {
      const std::int64_t ms = miraxo::readInt(*delay);
      // A delay of zero or less is reported as unhealthy with url_test_no_delay.
      out["healthy"] = ms > 0;
      out["latest_delay_ms"] = ms;
      if (ms <= 0) out["error"] = "url_test_no_delay";
    } else {
      // The controller's own message is used when it sends one; otherwise the HTTP status is
      // reported.
      std::string message = body.is_object() && body.contains("message") && body["message"].is_string()
                                ? body["message"].get<std::string>()
                                : "HTTP " + std::to_string(response.status);
      out["error"] = "url_test_failed: " + message;
    }
  } catch (const TransportError& e) {
    out["error"] = std::string("url_test_failed: ") + e.what();
  }
  out["checked_at"] = isoNow();
  return out;
}

json CoreDriver::probeExitIp() {
  json out;
  out["exit_ip"] = "";
  out["elapsed_ms"] = 0;
  out["error"] = nullptr;
  std::uint16_t port = 0;
  {
    std::lock_guard lock(_mutex);
    if (sessionAliveLocked()) port = _session->settings.mixedPort;
  }
  if (port == 0) {
    out["error"] = "service_not_running";
    return out;
  }
  const EffectiveConfig config = currentConfig();
  HttpRequest request;
  request.url = config.text("exit_ip_probe_url");
  // The request goes out through the core's mixed port, so the answer names the address that
  // traffic leaves from.
  request.proxy = "http://127.0.0.1:" + std::to_string(port);
  request.timeoutMs = static_cast<long>(
      std::clamp<std::int64_t>(config.integer("exit_ip_probe_timeout_seconds", 10), 1, 120) * 1000);
  request.maxBodyBytes = 64 * 1024;
  const auto started = steady_clock::now();
  try {
    const HttpResponse response = performHttp(request);
    std::string ip;
    const json body = miraxo::parseJsonBounded(response.body);
    if (!body.is_discarded() && body.is_object()) {
      // The first of these members that holds text wins; a body that is not a JSON object is taken
      // as the bare address.
      for (const char* key : {"ip", "query", "origin", "address"})
        if (body.contains(key) && body[key].is_string()) {
          ip = body[key].get<std::string>();
          break;
        }
    } else {
      ip = response.body;
    }
    const auto first = ip.find_first_not_of(" \t\r\n");
    ip = first == std::string::npos ? std::string()
                                    : ip.substr(first, ip.find_last_not_of(" \t\r\n") - first + 1);
    unsigned char buffer[16];
    // Only text that parses as IPv4 or IPv6 is accepted, so an HTML page or an error message is
    // never stored as the address.
    const bool valid =
        inet_pton(AF_INET, ip.c_str(), buffer) == 1 || inet_pton(AF_INET6, ip.c_str(), buffer) == 1;
    if (response.status != 200)
      out["error"] = "exit_ip_probe_failed: HTTP " + std::to_string(response.status);
    else if (!valid)
      out["error"] = "exit_ip_probe_failed: the answer holds no IP address";
    else {
      // Only a valid address on HTTP 200 is remembered; status shows it only while the core is
      // alive.
      out["exit_ip"] = ip;
      std::lock_guard lock(_mutex);
      _exitIp = ip;
    }
  } catch (const TransportError& e) {
    out["error"] = std::string("exit_ip_probe_failed: ") + e.what();
  }
  // Elapsed time is reported for failures too.
  out["elapsed_ms"] = duration_cast<milliseconds>(steady_clock::now() - started).count();
  return out;
}

}  // namespace miraxo::corelib
