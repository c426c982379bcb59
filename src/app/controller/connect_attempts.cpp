// The attempts of one connect: one node request (retried on failure), then
// core starts under a time limit on that node, each time-out followed by a
// stop of the core; the automatic protocol tries VLESS REALITY after a short
// Hysteria2 limit. The exit-IP probe after a start only writes the log.

#include "app/controller/connection_flow.h"
#include "app/controller/controller_errors.h"
#include "app/controller/home_page_state.h"
#include "common/mask.h"
#include "common/text.h"

namespace miraxo::controller {
namespace {

constexpr const char* kDisposed = "Widget disposed before connect retry";

// The profile as logged: the node's password masked.
Json maskedProfile(const Json& profile) {
  // Works on a copy so the caller's profile keeps the real password; a missing or non-string
  // password is masked as an empty string, and a profile without a node object is returned
  // unchanged.
  Json copy = profile;
  if (copy.is_object() && copy.contains("node") && copy["node"].is_object()) {
    auto& node = copy["node"];
    const std::string password = node.contains("password") && node["password"].is_string()
                                     ? node["password"].get<std::string>()
                                     : std::string();
    node["password"] = maskPassword(password);
  }
  return copy;
}

// Gives JSON null when the profile has no node object or the node lacks the key, so the log
// summary shows null rather than failing.
Json nodeField(const Json& profile, const char* key) {
  if (profile.is_object() && profile.contains("node") && profile["node"].is_object() &&
      profile["node"].contains(key)) {
    return profile["node"][key];
  }
  return nullptr;
}

// With vless false no VLESS REALITY data is passed, whatever the response holds; with true the
// response's data is passed, which may itself be absent.
Json profileFor(const api::ConnectResponse& response, const ConnectSettings& settings, bool vless) {
  return response.node.toRuntimeProfile(networkModeName(settings.mode), settings.tun,
                                        vless ? response.vlessReality : std::nullopt);
}

void requirePage(const PageWatch& page) {
  // Checks only that the page exists; a page that exists but is no longer mounted passes.
  if (!page.exists()) throw StateError(kDisposed);
}

}  // namespace

QCoro::Task<ConnectionFlow::ConnectResult> ConnectionFlow::_connectWithFreshNodeRetry(
    std::int64_t token, api::AuthSession session) {
  const PageWatch page = _context.watch();
  // A page already unmounted fails before any request or core start.
  if (!page.mounted()) throw StateError(kDisposed);
  const ConnectLimits limits = ConnectLimits::from(_context.requireRuntimeConfig());
  // The first try plus retryCount retries: a retryCount of 2 gives attempts 1, 2 and 3.
  const int maxAttempts = limits.retryCount + 1;
  // A cancelled or superseded flow starts no further attempt.
  auto ensureCurrent = [&] {
    // Checked at the start of every attempt and again right after the node request, so a newer
    // token or an unmounted page stops the loop with StateError.
    if (!page.mounted() || !_isCurrent(token)) throw StateError("connect_superseded");
  };
  // One node for every attempt of this connect.
  std::optional<api::ConnectResponse> response;
  std::string lastTimeout = "timeout";
  for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
    ensureCurrent();
    // The node request either returns or throws, so it runs only on the first attempt and later
    // attempts reuse that response.
    if (!response) {
      QCoro::Task<api::ConnectResponse> request = _requestConnectNodeWithRetry(attempt, token, session);
      response = co_await request;
      ensureCurrent();
    }
    // Read again on each attempt, so settings changed between attempts apply to the next core
    // start.
    const ConnectSettings settings = _settings();
    QCoro::Task<std::optional<core::VpnStatus>> trying =
        _attemptOnNode(token, attempt, maxAttempts, *response, settings, limits);
    const std::optional<core::VpnStatus> status = co_await trying;
    if (status) co_return ConnectResult{*response, *status};
    // With the automatic protocol the last start of an attempt is the VLESS one, so the message
    // names it: a 10 s limit gives "timeout: vless start after 10s".
    const std::string started = settings.protocol == VpnProtocol::auto_ ? "vless" : "core";
    lastTimeout = "timeout: " + started + " start after " + std::to_string(limits.nodeTimeoutSeconds) + "s";
  }
  // Reached only when every attempt ran out of time; an exception from an attempt leaves the loop
  // at once.
  throw ConnectNodeTimeoutRetryExhausted(limits.nodeTimeoutSeconds, limits.retryCount, lastTimeout);
}

// One core start on the node; none when it (and, with the automatic
// protocol, the VLESS start after it) ran out of time.
QCoro::Task<std::optional<core::VpnStatus>> ConnectionFlow::_attemptOnNode(
    std::int64_t token, int attempt, int maxAttempts, const api::ConnectResponse& response,
    const ConnectSettings& settings, const ConnectLimits& limits) {
  const PageWatch page = _context.watch();
  const bool automatic = settings.protocol == VpnProtocol::auto_;
  // The profile is built and logged before the event loop gets its one turn.
  Json profile = _prepareProfile(token, attempt, maxAttempts, response, settings, limits);
  QCoro::Task<void> drawn = _context.scheduler().yieldOnce();
  co_await drawn;
  // The page may go away during the yield; requirePage then throws StateError with kDisposed.
  requirePage(page);
  // The automatic protocol's first start gets the shorter autoProtocolTimeoutSeconds limit, all
  // others the node's limit.
  QCoro::Task<std::optional<core::VpnStatus>> starting = _startCoreWithin(
      std::move(profile), automatic ? limits.autoProtocolTimeoutSeconds : limits.nodeTimeoutSeconds);
  const std::optional<core::VpnStatus> status = co_await starting;
  requirePage(page);
  if (status) {
    // Detached so that the probe, which only logs, does not delay the connect result.
    _context.detach(_recordExitIpProbeAfterConnect(attempt, response, token));
    _context.info("connect.flow.core_connect_succeeded",
                  {{"action_token", token}, {"attempt", attempt}, {"next_status", status->toJson()}});
    // A first start that works under the automatic protocol is kept as Hysteria2.
    if (automatic) _rememberProtocolThatWorked(VpnProtocol::hysteria2);
    co_return status;
  }
  // The VLESS fallback does its own cleanup and logging, so the node_timeout warning below is only
  // for the other protocols.
  if (automatic) {
    QCoro::Task<std::optional<core::VpnStatus>> vless =
        _startVlessAfterTimeout(token, attempt, maxAttempts, response, settings, limits);
    co_return co_await vless;
  }
  const auto& node = response.node;
  const Json data = {{"action_token", token},
                     {"attempt", attempt},
                     {"max_attempts", maxAttempts},
                     {"retry_limit", limits.retryCount},
                     {"timeout_seconds", limits.nodeTimeoutSeconds},
                     {"node_name", node.name},
                     {"node_host", node.connection.host},
                     {"node_port", node.connection.port}};
  _context.warn("connect.flow.node_timeout", data);
  // The core is stopped before the next attempt; this cleanup logs its outcome and does not throw.
  QCoro::Task<void> cleanup = _cleanupTimedOutConnectAttempt(token);
  co_await cleanup;
  requirePage(page);
  // On the last attempt the same data is logged once more as exhausted, just before the caller
  // throws.
  if (attempt == maxAttempts) _context.warn("connect.flow.node_timeout_retry_exhausted", data);
  co_return std::nullopt;
}

Json ConnectionFlow::_prepareProfile(std::int64_t token, int attempt, int maxAttempts,
                                     const api::ConnectResponse& response, const ConnectSettings& settings,
                                     const ConnectLimits& limits) const {
  const auto& node = response.node;
  _context.info("connect.flow.attempt", {{"action_token", token},
                                         {"attempt", attempt},
                                         {"max_attempts", maxAttempts},
                                         {"node", node.name},
                                         {"cached", attempt >= 2}});
  // Only an explicit VLESS REALITY choice passes VLESS data here; Hysteria2 and the automatic
  // protocol start without it.
  Json profile = profileFor(response, settings, settings.protocol == VpnProtocol::vlessReality);
  _context.info("connect.flow.runtime_profile_prepared",
                {{"action_token", token}, {"attempt", attempt}, {"profile", maskedProfile(profile)}});
  // The summary reads protocol, server and port from the built profile, so values the profile
  // lacks show as null.
  _context.info("connect.flow.before_core_connect",
                {{"action_token", token},
                 {"attempt", attempt},
                 {"core", _page.status().core},
                 {"connect_node_timeout_seconds", limits.nodeTimeoutSeconds},
                 {"runtime_profile_summary",
                  {{"node_name", node.name},
                   {"protocol", nodeField(profile, "protocol")},
                   {"host", nodeField(profile, "server")},
                   {"port", nodeField(profile, "port")}}}});
  return profile;
}

QCoro::Task<std::optional<core::VpnStatus>> ConnectionFlow::_startCoreWithin(Json profile, int limitSeconds) {
  // If the limit runs out first the connect task keeps running and its late result is dropped; an
  // exception it throws before the limit reaches the caller.
  QCoro::Task<core::VpnStatus> start = _context.core().connectMap(std::move(profile));
  QCoro::Task<std::optional<core::VpnStatus>> limited =
      _context.scheduler().waitAtMost(std::chrono::seconds(limitSeconds), std::move(start));
  co_return co_await limited;
}

// The automatic protocol after its Hysteria2 start ran out of time: stop the
// core and give VLESS REALITY the node's full limit.
QCoro::Task<std::optional<core::VpnStatus>> ConnectionFlow::_startVlessAfterTimeout(
    std::int64_t token, int attempt, int maxAttempts, const api::ConnectResponse& response,
    const ConnectSettings& settings, const ConnectLimits& limits) {
  const PageWatch page = _context.watch();
  const std::string nodeName = response.node.name;
  _context.info("connect.flow.auto_protocol.h2_timeout_switching_to_vless",
                {{"action_token", token},
                 {"attempt", attempt},
                 {"fallback_timeout_seconds", limits.autoProtocolTimeoutSeconds},
                 {"node_name", nodeName}});
  // Stops the timed-out Hysteria2 start before VLESS is tried on the same node.
  QCoro::Task<void> cleanup = _cleanupTimedOutConnectAttempt(token);
  co_await cleanup;
  requirePage(page);
  // Stricter than requirePage: a page that is no longer mounted, or a newer connect token, ends
  // the fallback here.
  if (!page.mounted() || !_isCurrent(token)) throw StateError("connect_superseded");
  QCoro::Task<std::optional<core::VpnStatus>> starting =
      _startCoreWithin(profileFor(response, settings, true), limits.nodeTimeoutSeconds);
  const std::optional<core::VpnStatus> status = co_await starting;
  requirePage(page);
  if (status) {
    // The working protocol is kept before the probe starts.
    _rememberProtocolThatWorked(VpnProtocol::vlessReality);
    _context.detach(_recordExitIpProbeAfterConnect(attempt, response, token));
    // Only four fields of the new status are logged.
    const Json next = status->toJson();
    _context.info("connect.flow.auto_protocol.vless_fallback_succeeded",
                  {{"action_token", token},
                   {"attempt", attempt},
                   {"next_status",
                    {{"running", next["running"]},
                     {"core", next["core"]},
                     {"active_profile", next["active_profile"]},
                     {"error", next["error"]}}}});
    co_return status;
  }
  _context.warn("connect.flow.auto_protocol.vless_fallback_timeout",
                {{"action_token", token},
                 {"attempt", attempt},
                 {"timeout_seconds", limits.nodeTimeoutSeconds},
                 {"node_name", nodeName}});
  // Stops the timed-out VLESS start as well, so the next attempt begins with a stopped core.
  QCoro::Task<void> secondCleanup = _cleanupTimedOutConnectAttempt(token);
  co_await secondCleanup;
  requirePage(page);
  if (attempt == maxAttempts) {
    _context.warn("connect.flow.node_timeout_retry_exhausted", {{"action_token", token},
                                                                {"attempt", attempt},
                                                                {"max_attempts", maxAttempts},
                                                                {"retry_limit", limits.retryCount}});
  }
  // None sends the outer loop on to the next attempt, or to its exhausted error after the last
  // one.
  co_return std::nullopt;
}

// The automatic choice lasts until the first start that works.
void ConnectionFlow::_rememberProtocolThatWorked(VpnProtocol protocol) {
  // When the context is no longer mounted the choice is neither set nor saved.
  if (!_context.mounted()) return;
  _page.setSelectedProtocol(protocol);
  // The page state is changed now and its saving is requested for later.
  _page.persistLater();
}

bool ConnectionFlow::_hasUsableConnectNode(const api::ConnectResponse& response) {
  // Two or more nodes count as usable without further checks; a single primary node needs a
  // non-blank host and a positive port.
  if (response.nodes.size() >= 2) return true;
  const auto& connection = response.node.connection;
  if (trim(connection.host).empty() || connection.port <= 0) return false;
  // With VLESS REALITY data the node needs a uuid and a public key; without it, a protocol and a
  // password.
  if (response.vlessReality) {
    return !trim(response.vlessReality->uuid).empty() && !trim(response.vlessReality->publicKey).empty();
  }
  return !trim(connection.protocol).empty() && !trim(connection.password).empty();
}

QCoro::Task<api::ConnectResponse> ConnectionFlow::_requestConnectNodeWithRetry(int coreAttempt,
                                                                               std::int64_t token,
                                                                               api::AuthSession session) {
  const ConnectLimits limits = ConnectLimits::from(_context.requireRuntimeConfig());
  const int maxRequests = limits.retryCount + 1;
  // One region code for every request of this connect.
  const auto regionCode = _connectRegionCode();
  std::string lastError;
  for (int request = 1; request <= maxRequests; ++request) {
    std::optional<api::ConnectResponse> response;
    std::exception_ptr failure;
    // A failing request is caught so it counts as one request attempt instead of ending the loop.
    try {
      QCoro::Task<api::ConnectResponse> asking = _context.api().connect(regionCode, session);
      response = co_await asking;
    } catch (...) {
      failure = std::current_exception();
    }
    if (response) {
      // An unusable answer throws at once and is not retried.
      if (!_hasUsableConnectNode(*response)) throw RegionNoAvailableNode(regionCode);
      // Accepted through the primary node alone: that node is the one to use.
      if (!response->nodes.empty()) response->node = response->nodes.front();
      // From here on the response carries a single node.
      response->nodes.clear();
      co_return *response;
    }
    lastError = failureText(failure);
    // With a retryCount of 1, request 1 logs a retry, request 2 logs exhausted, and then the loop
    // ends and throws.
    _context.warn(request == maxRequests ? "connect.flow.api_connect_retry_exhausted"
                                         : "connect.flow.api_connect_retry",
                  {{"action_token", token},
                   {"connect_attempt", coreAttempt},
                   {"request_attempt", request},
                   {"max_request_attempts", maxRequests},
                   {"retry_limit", limits.retryCount},
                   {"request_timeout_seconds", limits.requestTimeoutSeconds},
                   {"region_code", optionalJson(regionCode)},
                   {"error", lastError}});
  }
  // Reached only when every request threw; lastError holds the text of the last failure.
  throw ConnectNodeRequestRetryExhausted(limits.requestTimeoutSeconds, limits.retryCount, lastError);
}

QCoro::Task<void> ConnectionFlow::_cleanupTimedOutConnectAttempt(std::int64_t token) {
  // A successful stop is logged at info level, a failed one as a warning.
  QCoro::Task<void> stopping =
      _stopCoreForLog(token, LogLevel::info, "connect.flow.node_timeout_cleanup_succeeded",
                      "connect.flow.node_timeout_cleanup_failed");
  co_await stopping;
}

// Stops the core and only writes down how that went; never fails.
QCoro::Task<void> ConnectionFlow::_stopCoreForLog(std::int64_t token, LogLevel stoppedLevel,
                                                  const char* stoppedEvent, const char* failedEvent) {
  const PageWatch page = _context.watch();
  try {
    QCoro::Task<core::VpnStatus> stopping = _context.core().disconnect();
    const core::VpnStatus status = co_await stopping;
    // The stop may outlast the page, so logging waits on the page still existing.
    if (page.exists())
      _context.log(stoppedLevel, stoppedEvent, {{"action_token", token}, {"next_status", status.toJson()}});
  } catch (...) {
    // The exception is swallowed after logging, so callers can await this without a try.
    if (page.exists())
      _context.warn(failedEvent, {{"action_token", token}, {"error", failureText(std::current_exception())}});
  }
}

// The response is taken by value because the task is detached and may outlive the caller's copy.
QCoro::Task<void> ConnectionFlow::_recordExitIpProbeAfterConnect(int attempt, api::ConnectResponse response,
                                                                 std::int64_t token) {
  const PageWatch page = _context.watch();
  const auto& node = response.node;
  int timeoutSeconds = 0;
  std::string error;
  try {
    // The probe shares the node connect limit; if the runtime config is missing, the exception is
    // caught and logged with a limit of 0.
    timeoutSeconds = _context.requireRuntimeConfig().connectNodeTimeoutSeconds;
    QCoro::Task<core::ExitIpProbeResult> probe = _context.core().probeExitIp();
    QCoro::Task<std::optional<core::ExitIpProbeResult>> limited =
        _context.scheduler().waitAtMost(std::chrono::seconds(timeoutSeconds), std::move(probe));
    const auto result = co_await limited;
    if (!page.exists()) co_return;  // the probe only writes the page's log
    // No result means the limit ran out before the probe finished.
    if (!result) {
      error = "timeout";
    } else if (result->error && !result->error->empty()) {
      error = *result->error;
    } else if (!result->exitIp.empty() && result->elapsedMs > 0 && !result->error) {
      _context.info("connect.flow.exit_probe_succeeded", {{"action_token", token},
                                                          {"attempt", attempt},
                                                          {"node_name", node.name},
                                                          {"node_host", node.connection.host},
                                                          {"node_port", node.connection.port},
                                                          {"exit_ip", result->exitIp},
                                                          {"elapsed_ms", result->elapsedMs}});
      co_return;
    } else {
      error = "probe_exit_ip_failed";
    }
  } catch (...) {
    error = failureText(std::current_exception());
  }
  // The exception path skipped the check above, so it is made again before logging.
  if (!page.exists()) co_return;
  _context.warn("connect.flow.exit_probe_failed", {{"action_token", token},
                                                   {"attempt", attempt},
                                                   {"timeout_seconds", timeoutSeconds},
                                                   {"node_name", node.name},
                                                   {"node_host", node.connection.host},
                                                   {"node_port", node.connection.port},
                                                   {"error", error}});
}

}  // namespace miraxo::controller
