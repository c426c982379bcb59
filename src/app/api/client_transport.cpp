// The failover transport of ExternalApiClient: encrypted calls over the
// five-level ladder, the plain app-version call, envelopes and server time.
#include <QSysInfo>
#include <coroutine>
#include <stdexcept>

#include "app/api/answer_shape.h"
#include "app/api/api_log.h"
#include "app/api/external_api_client.h"
#include "app/api/http_client.h"
#include "app/async/scheduler.h"
#include "app/platform/secret_protector.h"
#include "app/prefs/preferences_store.h"
#include "common/iso_time.h"
#include "common/json_bounded.h"
#include "common/text.h"

namespace miraxo::api {
namespace {

using namespace std::chrono_literals;

// Per-address cap for levels 2 and 3, enforced by _withLimit on top of the HTTP timeout.
constexpr auto kBackupAttemptLimit = 5s;
// Cap on fetching the rescue files at level 5.
constexpr auto kRescueLimit = 30s;
// Bounds the rescue-and-retry recursion of both the encrypted and the plain call.
constexpr int kMaxFailoverCycles = 5;
constexpr const char* kAppVersionPath = "/api/app-version";
constexpr const char* kPlainTransport = "plain_json";

// A null pointer or a non-std exception gives "unknown error".
std::string errorText(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

std::int64_t elapsedMs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Anything that is not a JSON object becomes null, including an absent reply or a parse that
// yields another type. The callers' member lookups then find nothing, and they fall through to
// their own error messages.
Json parseObjectOrNull(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  Json parsed = parseJsonBounded(*text);
  return parsed.is_object() ? parsed : Json(nullptr);
}

// The core library's reply text as JSON; a text that is not JSON at all
// fails with the JSON reader's own error.
Json parseLibraryReply(const std::string& text) {
  // Rejects text nested too deeply before the unbounded parse, with the same error as a non-object
  // reply.
  if (jsonNestsDeeperThan(text)) throw ApiError("DLL API 返回格式无效");
  return Json::parse(text);
}

// An address that cannot even be sent to is a bad list entry, not a failed
// attempt: it is skipped with its own event.
bool skipMalformed(const std::string& url, const std::string& path, int level) {
  // A malformed address is logged with its level and skipped, and is not counted as a try.
  if (isRequestUrl(url)) return false;
  logWarn("api.failover.invalid_url", Json{{"path", path}, {"level", level}, {"url", url}});
  return true;
}

// Returns the "error" field only when it is a string with non-whitespace content. An empty result
// tells callers to use their own message.
std::string nonBlankError(const Json& answer) {
  const Json* error = member(answer, "error");
  if (error != nullptr && error->is_string() && !trim(error->get_ref<const std::string&>()).empty())
    return error->get<std::string>();
  return {};
}

}  // namespace

// Shared by the concurrent first callers of ensureConfig().
struct ExternalApiClient::PendingConfig {
  // Set once the single load has finished, whether it succeeded or failed.
  bool done = false;
  std::optional<ApiClientSettings> value;
  std::exception_ptr error;
  // Coroutines suspended in ensureConfig until the load finishes; the loader resumes them in
  // insertion order.
  std::vector<std::coroutine_handle<>> waiters;
};

namespace {
// Named and trivially destructible (see the scheduler's note on g++ 12).
struct PendingConfigAwaiter {
  std::vector<std::coroutine_handle<>>* waiters;
  bool* done;
  // Skips suspension when the load has already completed, so a late caller never waits on a list
  // that will not be resumed again.
  bool await_ready() const noexcept { return *done; }
  void await_suspend(std::coroutine_handle<> h) { waiters->push_back(h); }
  void await_resume() const noexcept {}
};
}  // namespace

// Copies only the fields the client uses from the loaded process configuration.
ApiClientSettings ApiClientSettings::from(const ExternalApiConfig& config) {
  ApiClientSettings s;
  s.baseUrl = config.baseUrl;
  s.requestTimeoutSeconds = config.requestTimeoutSeconds;
  s.regionCacheDays = config.regionCacheDays;
  s.inviteBaseUrl = config.inviteBaseUrl;
  s.officialWebsiteUrl = config.officialWebsiteUrl;
  s.rescueUrls = config.rescueUrls;
  return s;
}

namespace {
// Default loader used when the options inject none.
QCoro::Task<ApiClientSettings> loadProcessConfig() {
  std::shared_ptr<const ExternalApiConfig> config = co_await ExternalApiConfig::load();
  co_return ApiClientSettings::from(*config);
}
}  // namespace

DeviceInfo DeviceInfo::current() {
  return DeviceInfo{QSysInfo::machineHostName().toStdString(), QSysInfo::prettyProductName().toStdString()};
}

// Always hands out a shared_ptr, because every coroutine method calls shared_from_this, which
// needs the object to be owned by one.
std::shared_ptr<ExternalApiClient> ExternalApiClient::create(ExternalApiClientOptions options) {
  return std::shared_ptr<ExternalApiClient>(new ExternalApiClient(std::move(options)));
}

ExternalApiClient::ExternalApiClient(ExternalApiClientOptions options)
    : _options(std::move(options)),
      _scheduler(*_options.scheduler),
      _urls(_options.urlManager != nullptr ? _options.urlManager : &ApiUrlManager::instance()),
      _secrets(_options.secrets ? _options.secrets : platform::defaultSecretProtector()),
      _device(_options.device ? *_options.device : DeviceInfo::current()) {
  if (!_options.loadConfig) _options.loadConfig = loadProcessConfig;
  // Without the core transport, level-1 calls and envelopes cannot work, so the client refuses to
  // exist at all.
  if (!_options.core) throw std::invalid_argument("ExternalApiClient needs the core library's transport");
  if (!_options.store)
    _options.store = []() -> prefs::PreferencesStore& { return prefs::PreferencesStore::instance(); };
}

ExternalApiClient::~ExternalApiClient() = default;

prefs::PreferencesStore& ExternalApiClient::_store() {
  return _options.store();
}

// Loads the settings once and caches them in _config. Concurrent first callers share one
// PendingConfig: the first one loads, and the others suspend until it resumes them. After a
// failure, _config stays empty and _pendingConfig is cleared, so the next call starts a new load.
QCoro::Task<ApiClientSettings> ExternalApiClient::ensureConfig() {
  auto self = shared_from_this();
  // Returned as a copy: QCoro's return_value moves from a non-const lvalue.
  if (_config) {
    ApiClientSettings copy = *_config;
    co_return copy;
  }
  // This local copy keeps the PendingConfig alive for the waiters after _pendingConfig is reset.
  std::shared_ptr<PendingConfig> pending = _pendingConfig;
  if (!pending) {
    pending = std::make_shared<PendingConfig>();
    _pendingConfig = pending;
    try {
      ApiClientSettings loaded = co_await _options.loadConfig();
      pending->value = loaded;
      _config = loaded;
      // Rescue sources are replaced only when the configuration lists some; the URL manager is
      // then initialised with the configured defaults.
      if (!loaded.rescueUrls.empty()) _urls->setRescueSources(loaded.rescueUrls);
      _urls->init(UrlDefaults{loaded.baseUrl, loaded.inviteBaseUrl, loaded.officialWebsiteUrl});
    } catch (...) {
      pending->error = std::current_exception();
    }
    pending->done = true;
    // Cleared only if no other load has replaced it, so a later load's PendingConfig is never
    // dropped.
    if (_pendingConfig == pending) _pendingConfig.reset();  // a failed load is tried again next time
    // Moved out before resuming, so each waiter is resumed exactly once even though resuming runs
    // it inline.
    auto waiters = std::move(pending->waiters);
    for (auto h : waiters) h.resume();
  } else {
    PendingConfigAwaiter awaiter{&pending->waiters, &pending->done};
    co_await awaiter;
  }
  // The loader and every waiter see the same outcome: the same rethrown error, or their own copy
  // of the loaded settings.
  if (pending->error) std::rethrow_exception(pending->error);
  ApiClientSettings copy = *pending->value;
  co_return copy;
}

// Prefers the URL manager's active address, which promotion and rescue change. It falls back to
// the configured base URL, and is empty when neither is known.
std::string ExternalApiClient::_primaryUrl() const {
  std::string active = _urls->activeBaseUrl();
  if (active.empty() && _config) active = _config->baseUrl;
  return active;
}

// nullopt when no host can be parsed; level-3 attempts then carry no host override.
std::optional<std::string> ExternalApiClient::_primaryHost() const {
  std::string host = urlHost(_primaryUrl());
  if (host.empty()) return std::nullopt;
  return host;
}

bool ExternalApiClient::_tunnelUp() const {
  return _options.tunnel && _options.tunnel->up();
}

std::chrono::seconds ExternalApiClient::_requestTimeout() const {
  // 10 s until the configuration has loaded.
  return std::chrono::seconds(_config ? _config->requestTimeoutSeconds : 10);
}

std::string ExternalApiClient::_localProxyText() const {
  return _options.localProxyHost + ":" + std::to_string(_options.localProxyPort);
}

// Local time shifted by the offset learned from server answers, with zero offset before any sync.
TimePoint ExternalApiClient::_serverNow() const {
  return _scheduler.now() + _serverTimeOffset.value_or(std::chrono::milliseconds(0));
}

// Races the attempt against `limit` on the scheduler. An empty result means the limit won, and it
// becomes a TransportFailure so failover treats it like a network failure. The message shows whole
// seconds, truncated: 5000 ms shows 5 and 1500 ms shows 1.
QCoro::Task<Json> ExternalApiClient::_withLimit(std::chrono::milliseconds limit, QCoro::Task<Json> attempt) {
  auto self = shared_from_this();
  std::optional<Json> result = co_await _scheduler.waitAtMost(limit, std::move(attempt));
  if (!result)
    throw TransportFailure("请求超时：" + std::to_string(limit.count() / 1000) + " 秒内未完成 (timeout)");
  co_return std::move(*result);
}

// Same race for the CDN rescue, with its own timeout message.
QCoro::Task<std::vector<std::string>> ExternalApiClient::_rescueWithLimit(std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  auto result = co_await _scheduler.waitAtMost(limit, _urls->rescueFromCDN());
  if (!result)
    throw TransportFailure("CDN 救援超时：" + std::to_string(limit.count() / 1000) + " 秒内未完成 (timeout)");
  co_return std::move(*result);
}

// ---- encrypted call ----

QCoro::Task<Json> ExternalApiClient::postEncrypted(std::string path, Json payload, bool allowBusinessError) {
  return _postEncrypted(std::move(path), std::move(payload), allowBusinessError);
}

// Tries the levels in order and returns the first answer. At level 1 only a transport error moves
// on; at levels 2 to 4 any std::exception except BusinessError moves to the next address. A
// successful rescue at level 5 restarts the whole call with a higher cycle. Exhausting everything
// throws ApiError with the cycle count.
QCoro::Task<Json> ExternalApiClient::_postEncrypted(std::string path, Json payload, bool allowBusinessError) {
  auto self = shared_from_this();
  // Starts the offset at zero, so envelopes built before any sync carry plain local time.
  if (!_serverTimeOffset) _serverTimeOffset = std::chrono::milliseconds(0);
  const ApiClientSettings config = co_await ensureConfig();
  const std::string primary = _primaryUrl();
  const std::optional<std::string> host = _primaryHost();
  // Named rather than temporary: g++ 12 destroys braced temporaries passed to
  // a coroutine inside co_await twice.
  const HttpAttempt direct{true, host, false};
  const HttpAttempt plain{};
  const HttpAttempt proxied{false, std::nullopt, true};
  logInfo("api.failover.l1_start", Json{{"path", path}, {"url", primary + path}, {"cycle", _failoverCycle}});

  // Level 1: through the core library.
  std::exception_ptr failure;
  try {
    Json answer = co_await _postEncryptedDirect(primary, path, payload, allowBusinessError, config);
    // A level-1 success clears the failure count and resets the cycle to 1, which ends any run of
    // rescues.
    _primaryFailures = 0;
    _failoverCycle = 1;
    co_return answer;
  } catch (...) {
    failure = std::current_exception();
  }
  // A level-1 failure that isn't a transport error goes straight to the caller without trying
  // other addresses.
  if (!ApiUrlManager::isTransportError(failure)) std::rethrow_exception(failure);
  ++_primaryFailures;
  logWarn("api.failover.level1_failed", Json{{"path", path},
                                             {"url", primary + path},
                                             {"error", errorText(failure)},
                                             {"cb_failures", _primaryFailures},
                                             {"cycle", _failoverCycle}});

  // A business answer at a later level is the backend's word as much as a
  // success: the call ends with it, and the address stays the working one.
  auto answered = [this](const std::string* promote) {
    if (promote != nullptr) _urls->promoteUrl(*promote);
    _primaryFailures = 2;
    _failoverCycle = 1;
  };

  // Level 2: backup base URLs, each with the app's own client.
  std::vector<std::string> backups;
  for (auto& url : _urls->backupBaseUrls())
    if (url != primary) backups.push_back(url);
  logWarn("api.failover.level2_start",
          Json{{"path", path}, {"backup_count", backups.size()}, {"cycle", _failoverCycle}});
  for (const auto& url : backups) {
    if (skipMalformed(url, path, 2)) continue;
    logInfo("api.failover.level2_try", Json{{"url", url}});
    try {
      Json answer = co_await _withLimit(
          kBackupAttemptLimit, _doSendClientHttp(allowBusinessError, url, config, path, payload, plain));
      answered(&url);
      co_return answer;
    } catch (const BusinessError&) {
      answered(&url);
      throw;
    } catch (const std::exception& e) {
      logWarn("api.failover.level2_url_failed", Json{{"url", url}, {"error", std::string(e.what())}});
    }
  }

  // Level 3: direct-IP URLs, sent with the primary's host name and no certificate check.
  const std::vector<std::string> ips = _urls->directIpUrls();
  logWarn("api.failover.level3_start",
          Json{{"path", path}, {"ip_count", ips.size()}, {"cycle", _failoverCycle}});
  // No filtering against the primary here, unlike level 2.
  for (const auto& url : ips) {
    if (skipMalformed(url, path, 3)) continue;
    logInfo("api.failover.level3_try", Json{{"url", url}});
    try {
      Json answer = co_await _withLimit(
          kBackupAttemptLimit, _doSendClientHttp(allowBusinessError, url, config, path, payload, direct));
      answered(nullptr);
      co_return answer;
    } catch (const BusinessError&) {
      answered(nullptr);
      throw;
    } catch (const std::exception& e) {
      logWarn("api.failover.level3_url_failed", Json{{"url", url}, {"error", std::string(e.what())}});
    }
  }

  // Level 4: the primary through the running tunnel's local proxy.
  if (!_tunnelUp()) {
    logWarn("api.failover.level4_skipped", Json{{"path", path}, {"reason", "vpn_not_connected"}});
  } else if (!skipMalformed(primary, path, 4)) {
    logWarn("api.failover.level4_start",
            Json{{"path", path}, {"url", primary + path + " (via " + _localProxyText() + ")"}});
    try {
      Json answer = co_await _withLimit(
          _requestTimeout(), _doSendClientHttp(allowBusinessError, primary, config, path, payload, proxied));
      answered(nullptr);
      co_return answer;
    } catch (const BusinessError&) {
      answered(nullptr);
      throw;
    } catch (const std::exception& e) {
      logWarn("api.failover.level4_failed", Json{{"path", path}, {"error", std::string(e.what())}});
    }
  }

  // Level 5: fresh addresses from the rescue files, then the whole call again.
  if (_failoverCycle > kMaxFailoverCycles - 1) {
    logWarn("api.failover.max_cycles_reached", Json{{"path", path}, {"max_cycles", kMaxFailoverCycles}});
  } else {
    logWarn("api.failover.level5_start", Json{{"path", path}, {"cycle", _failoverCycle}});
    std::vector<std::string> rescued;
    bool rescueFailed = false;
    try {
      rescued = co_await _rescueWithLimit(kRescueLimit);
    } catch (const std::exception& e) {
      rescueFailed = true;
      logWarn("api.failover.level5_failed",
              Json{{"path", path}, {"cycle", _failoverCycle}, {"error", std::string(e.what())}});
    }
    // An empty rescue list is treated like a failed rescue: there is no retry, only the final
    // error.
    if (!rescued.empty()) {
      _urls->persistBaseUrls(rescued);
      _urls->updateInMemoryBaseUrls(rescued);
      // The count is set to 2 as after a later-level answer, before retrying on the rescued list.
      _primaryFailures = 2;
      logWarn("api.failover.level5_rescued", Json{{"path", path},
                                                  {"cycle", _failoverCycle},
                                                  {"new_active", rescued.front()},
                                                  {"url_count", rescued.size()},
                                                  {"next_cycle", _failoverCycle + 1}});
      // Incremented before recursing, so the nested call logs and checks the next cycle. A nested
      // level-1 success resets the cycle to 1.
      ++_failoverCycle;
      co_return co_await _postEncrypted(path, std::move(payload), allowBusinessError);
    }
    if (!rescueFailed) logWarn("api.failover.level5_empty", Json{{"path", path}, {"cycle", _failoverCycle}});
  }
  // Reached when every level failed and either the cycle limit stopped level 5 or the rescue gave
  // nothing usable.
  throw ApiError("网络不可用：已尝试 " + std::to_string(_failoverCycle) +
                 " 轮容灾（主链路/备用域名/IP直连/VPN隧道/CDN救援均失败）");
}

// Level 1 through the core library. A base URL equal to the configured one goes through
// postEncryptedApi without "base_url"; any other goes through postEncryptedApiWithUrl with it. The
// library's JSON reply is then classified into an exception or returns the business object.
QCoro::Task<Json> ExternalApiClient::_postEncryptedDirect(std::string baseUrl, std::string path, Json payload,
                                                          bool allowBusinessError, ApiClientSettings config) {
  auto self = shared_from_this();
  const bool configured = baseUrl == config.baseUrl;
  Json args = Json::object();
  if (!configured) args["base_url"] = baseUrl;
  args["path"] = path;
  args["payload"] = payload;
  args["timeout_seconds"] = config.requestTimeoutSeconds;

  const auto started = _scheduler.monotonicNow();
  std::optional<std::string> text;
  // Two plain statements: g++ 12 miscompiles co_await inside both arms of ?:.
  if (_options.core && configured) {
    text = co_await _options.core->postEncryptedApi(args.dump());
  } else if (_options.core) {
    text = co_await _options.core->postEncryptedApiWithUrl(args.dump());
  }
  logInfo("api.request", Json{{"path", path},
                              {"url", baseUrl + path},
                              {"payload", payload},
                              {"transport", "dll"},
                              {"timeout_seconds", config.requestTimeoutSeconds}});
  // A missing or blank reply is a transport failure, so the ladder continues at level 2.
  if (!text || trim(*text).empty()) throw TransportFailure("DLL API 请求服务不可用");
  const Json reply = parseLibraryReply(*text);
  if (!reply.is_object()) throw ApiError("DLL API 返回格式无效");
  const Json* ok = member(reply, "ok");
  if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) {
    // The library says whether anything answered; only a library that does
    // not say is classified by the words of its text.
    const std::string error = readText(member(reply, "error"), "DLL API 请求失败");
    const Json* answeredFlag = member(reply, "backend_answered");
    // Without a boolean flag the error stays a plain ApiError, and isTransportError in
    // _postEncrypted decides from its text whether failover continues. With a flag, true means the
    // backend answered (AnswerRefused) and false means it did not (TransportFailure).
    if (answeredFlag == nullptr || !answeredFlag->is_boolean()) throw ApiError(error);
    if (answeredFlag->get<bool>()) throw AnswerRefused(error);
    throw TransportFailure(error);
  }
  const Json* business = member(reply, "business");
  if (business == nullptr || !business->is_object()) throw ApiError("DLL API 业务响应格式无效");

  _syncServerTimeOffset(*business);
  const Json* libraryElapsed = member(reply, "elapsed_ms");
  // Prefers the library's own elapsed time and measures locally only when that is absent or null.
  const Json elapsed = libraryElapsed != nullptr && !libraryElapsed->is_null()
                           ? *libraryElapsed
                           : Json(elapsedMs(started, _scheduler.monotonicNow()));
  logInfo("api.response.raw",
          Json{{"path", path},
               {"status_code", member(reply, "status_code") ? reply["status_code"] : Json()},
               {"reason_phrase", member(reply, "reason_phrase") ? reply["reason_phrase"] : Json()},
               {"elapsed_ms", elapsed},
               {"transport", "dll"}});
  logInfo("api.response.business",
          Json{{"path", path}, {"elapsed_ms", elapsed}, {"business", *business}, {"transport", "dll"}});
  // With allowBusinessError, a failing business object is logged and returned to the caller
  // instead of thrown.
  if (isBusinessFailure(*business)) {
    const std::string message = readText(member(*business, "message"), "接口调用失败");
    logWarn("api.response.business_error",
            Json{{"path", path}, {"message", message}, {"business", *business}, {"transport", "dll"}});
    if (!allowBusinessError) throw BusinessError(message);
  }
  co_return *business;
}

// Used by levels 2 to 4 and the self-test probe. It seals the payload into an envelope through the
// core library and POSTs it with no-cache headers and the attempt's TLS, host and proxy options.
// It then validates the body and opens it. Each failure is logged with elapsed time before it
// propagates.
QCoro::Task<Json> ExternalApiClient::_doSendClientHttp(bool allowBusinessError, std::string baseUrl,
                                                       ApiClientSettings config, std::string path,
                                                       Json payload, HttpAttempt attempt) {
  auto self = shared_from_this();
  const Json envelope = co_await _buildEnvelope(payload);

  HttpOptions options = _httpOptions(config, attempt);
  options.headers = {{"content-type", "application/json; charset=utf-8"},
                     {"cache-control", "no-cache, no-store, max-age=0, must-revalidate"},
                     {"pragma", "no-cache"},
                     {"expires", "0"}};

  Json request{{"path", path},
               {"url", baseUrl + path},
               {"payload", payload},
               {"envelope", envelope},
               {"timeout_seconds", config.requestTimeoutSeconds}};
  if (attempt.skipTlsVerification) request["skip_tls"] = true;
  if (attempt.viaLocalProxy) request["proxy"] = _localProxyText();
  logInfo("api.request", request);

  const auto started = _scheduler.monotonicNow();
  try {
    const HttpResponse response = co_await httpSend("POST", baseUrl + path, envelope.dump(), options);
    // Non-UTF-8 bodies are refused before anything is logged, so the log only ever holds text.
    if (!isValidUtf8(response.body)) throw AnswerRefused("接口响应不是有效的 UTF-8 文本");
    const auto elapsed = elapsedMs(started, _scheduler.monotonicNow());
    logInfo("api.response.raw", Json{{"path", path},
                                     {"status_code", response.statusCode},
                                     {"reason_phrase", response.reasonPhrase},
                                     {"elapsed_ms", elapsed},
                                     {"body", maskedBodyText(response.body)}});
    if (trim(response.body).empty()) {
      logError("api.response.empty", Json{{"path", path}, {"status_code", response.statusCode}});
      throw AnswerRefused("接口返回空响应");
    }
    // A body that is not a JSON object, including an unparsable one, is logged and refused as an
    // answer rather than a transport failure.
    const Json body = parseJsonBounded(response.body);
    if (!body.is_object()) {
      logError("api.response.invalid_format",
               Json{{"path", path}, {"decoded_type", body.is_discarded() ? "text" : body.type_name()}});
      throw AnswerRefused("接口返回格式无效");
    }
    // The sent envelope is passed along so the answer's key can be matched to this request.
    const Json business = co_await _openAnswer(body, envelope);
    // Syncs the clock from every opened answer, including business failures.
    _syncServerTimeOffset(business);
    logInfo("api.response.business", Json{{"path", path}, {"elapsed_ms", elapsed}, {"business", business}});
    if (isBusinessFailure(business)) {
      const std::string message = readText(member(business, "message"), "接口调用失败");
      logWarn("api.response.business_error",
              Json{{"path", path}, {"message", message}, {"business", business}});
      if (!allowBusinessError) throw BusinessError(message);
    }
    co_return business;
  } catch (const SocketError& e) {
    logError("api.request.network_error", Json{{"path", path},
                                               {"elapsed_ms", elapsedMs(started, _scheduler.monotonicNow())},
                                               {"error", std::string(e.what())}});
    // Rethrown as a SocketError with a prefixed message, so callers still catch the same type.
    throw SocketError(std::string("网络连接失败：") + e.what());
  } catch (const std::exception& e) {
    logError("api.request.failure", Json{{"path", path},
                                         {"elapsed_ms", elapsedMs(started, _scheduler.monotonicNow())},
                                         {"error", std::string(e.what())}});
    throw;
  }
}

QCoro::Task<Json> ExternalApiClient::_openAnswer(Json body, Json envelope) {
  auto self = shared_from_this();
  // Anyone on the way can answer in plain JSON, so a plain answer is never
  // data: its message comes back as a refusal (the backend's own refusals of
  // envelopes it cannot open stay readable).
  if (!body.contains("payload") || !body.contains("iv")) {
    // For example, {"ok":false,"message":"x"} is refused with "x". A body with ok true and no
    // payload is refused with the generic unencrypted message, even when it carries a message.
    const Json* ok = member(body, "ok");
    const std::string message = readText(member(body, "message"));
    const bool refusal = !(ok != nullptr && ok->is_boolean() && ok->get<bool>());
    throw AnswerRefused(refusal && !trim(message).empty() ? message : "接口返回了未加密的响应");
  }
  // The answer must be sealed for this request, not for another one whose
  // key is still remembered.
  const Json* sentKey = member(envelope, "epk");
  // The key match is enforced only when the request envelope carried a string "epk"; the answer
  // must then carry an equal value.
  if (sentKey != nullptr && sentKey->is_string()) {
    const Json* answerKey = member(body, "epk");
    if (answerKey == nullptr || *answerKey != *sentKey) throw AnswerRefused("接口响应与请求不匹配");
  }
  Json business = co_await _decryptEnvelope(std::move(body));
  co_return business;
}

// Timeout comes from the configuration; TLS skip and host override come from the attempt; a proxy
// is used only for tunnel attempts. Headers are left to the callers.
HttpOptions ExternalApiClient::_httpOptions(const ApiClientSettings& config, const HttpAttempt& attempt) {
  HttpOptions options;
  options.timeout = std::chrono::seconds(config.requestTimeoutSeconds);
  options.scheduler = &_scheduler;
  options.skipTlsVerification = attempt.skipTlsVerification;
  options.hostHeader = attempt.hostHeader;
  if (attempt.viaLocalProxy) options.proxy = HttpProxy{_options.localProxyHost, _options.localProxyPort};
  return options;
}

// The timestamp is in seconds of server-adjusted time, so once the clock has synced, envelopes
// carry the server's idea of now.
QCoro::Task<Json> ExternalApiClient::_buildEnvelope(Json payload) {
  auto self = shared_from_this();
  const auto timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(_serverNow().time_since_epoch()).count();
  Json args{{"payload", std::move(payload)}, {"timestamp", timestamp}};
  std::optional<std::string> text;
  if (_options.core) text = co_await _options.core->encryptEnvelope(args.dump());
  const Json answer = parseObjectOrNull(text);
  if (const Json* ok = member(answer, "ok"); ok != nullptr && ok->is_boolean() && ok->get<bool>())
    if (const Json* envelope = member(answer, "envelope"); envelope != nullptr && envelope->is_object())
      co_return *envelope;
  // A non-blank library error wins. Otherwise the message tells a missing configuration from an
  // unusable encryption service.
  if (std::string error = nonBlankError(answer); !error.empty()) throw ApiError(error);
  throw ApiError(_config ? "API 加密服务不可用" : "API 配置尚未加载");
}

QCoro::Task<Json> ExternalApiClient::_decryptEnvelope(Json encrypted) {
  auto self = shared_from_this();
  std::optional<std::string> text;
  if (_options.core) text = co_await _options.core->decryptEnvelope(encrypted.dump());
  const Json answer = parseObjectOrNull(text);
  if (const Json* ok = member(answer, "ok"); ok != nullptr && ok->is_boolean() && ok->get<bool>())
    if (const Json* payload = member(answer, "payload"); payload != nullptr && payload->is_object())
      co_return *payload;
  // A non-blank library error is a refusal of the answer, so failover treats it as the backend's
  // word.
  if (std::string error = nonBlankError(answer); !error.empty()) throw AnswerRefused(error);
  if (!encrypted["iv"].is_string() || !encrypted["payload"].is_string())
    throw AnswerRefused("响应缺少加密字段");
  throw ApiError(_config ? "API 解密服务不可用" : "API 配置尚未加载");
}

// Takes the first date-time found in a business object and stores server time minus local time.
// For example, server 12:00:05 against local 12:00:00 gives +5000 ms, and later envelopes are
// stamped 5 s ahead.
void ExternalApiClient::_syncServerTimeOffset(const Json& business) {
  const std::optional<TimePoint> serverTime = findFirstDateTime(business);
  if (!serverTime) return;
  const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(*serverTime - _scheduler.now());
  _serverTimeOffset = offset;
  logInfo("api.server_time.synced",
          Json{{"server_timestamp", formatIsoLocal(*serverTime)}, {"offset_ms", offset.count()}});
}

// ---- plain call ----

QCoro::Task<Json> ExternalApiClient::_postPlainJsonWithFailover(int attempt) {
  auto self = shared_from_this();
  if (!_serverTimeOffset) _serverTimeOffset = std::chrono::milliseconds(0);
  const ApiClientSettings config = co_await ensureConfig();
  const std::string primary = _primaryUrl();

  const HttpAttempt plain{};
  const HttpAttempt proxied{false, std::nullopt, true};
  const HttpAttempt direct{true, _primaryHost(), false};
  std::exception_ptr failure;
  // A malformed primary skips level 1 entirely and goes straight to the backups.
  if (!skipMalformed(primary, kAppVersionPath, 1)) {
    try {
      co_return co_await _doSendPlainJson(primary, config, plain);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!ApiUrlManager::isTransportError(failure)) std::rethrow_exception(failure);
    logWarn(
        "api.failover.plain.level1_failed",
        Json{{"path", kAppVersionPath}, {"url", primary}, {"error", errorText(failure)}, {"cycle", attempt}});
  }

  for (const auto& url : _urls->backupBaseUrls()) {
    if (url == primary || skipMalformed(url, kAppVersionPath, 2)) continue;
    // Reset for each address, so a rethrow or log refers only to this attempt's failure.
    failure = nullptr;
    try {
      Json answer = co_await _withLimit(kBackupAttemptLimit, _doSendPlainJson(url, config, plain));
      _urls->promoteUrl(url);
      co_return answer;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!ApiUrlManager::isTransportError(failure)) std::rethrow_exception(failure);
    logWarn("api.failover.plain.level2_url_failed", Json{{"url", url}, {"error", errorText(failure)}});
  }

  for (const auto& url : _urls->directIpUrls()) {
    if (skipMalformed(url, kAppVersionPath, 3)) continue;
    failure = nullptr;
    try {
      co_return co_await _withLimit(kBackupAttemptLimit, _doSendPlainJson(url, config, direct));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!ApiUrlManager::isTransportError(failure)) std::rethrow_exception(failure);
    logWarn("api.failover.plain.level3_url_failed", Json{{"url", url}, {"error", errorText(failure)}});
  }

  if (_tunnelUp() && !skipMalformed(primary, kAppVersionPath, 4)) {
    failure = nullptr;
    try {
      co_return co_await _withLimit(_requestTimeout(), _doSendPlainJson(primary, config, proxied));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!ApiUrlManager::isTransportError(failure)) std::rethrow_exception(failure);
    logWarn("api.failover.plain.level4_failed",
            Json{{"path", kAppVersionPath}, {"error", errorText(failure)}});
  }

  if (attempt < kMaxFailoverCycles) {
    // A rescue timeout or error propagates as it is, instead of the exhausted-channels message.
    const std::vector<std::string> rescued = co_await _rescueWithLimit(kRescueLimit);
    if (!rescued.empty()) {
      _urls->persistBaseUrls(rescued);
      _urls->updateInMemoryBaseUrls(rescued);
      co_return co_await _postPlainJsonWithFailover(attempt + 1);
    }
  }
  throw ApiError("版本检查请求失败：全部容灾通道已耗尽");
}

// Sends a fixed platform payload to the version path without encryption. A 2xx JSON object is
// returned unless it is a business failure.
QCoro::Task<Json> ExternalApiClient::_doSendPlainJson(std::string baseUrl, ApiClientSettings config,
                                                      HttpAttempt attempt) {
  auto self = shared_from_this();
  const std::string url = baseUrl + kAppVersionPath;
  const Json payload{{"platform", "windows"}};
  HttpOptions options = _httpOptions(config, attempt);
  options.headers = {{"content-type", "application/json"}, {"cache-control", "no-cache"}};

  Json request{{"path", kAppVersionPath},
               {"url", url},
               {"payload", payload},
               {"transport", kPlainTransport},
               {"timeout_seconds", config.requestTimeoutSeconds}};
  if (attempt.skipTlsVerification) request["skip_tls"] = true;
  if (attempt.viaLocalProxy) request["proxy"] = _localProxyText();
  logInfo("api.request", request);

  const auto started = _scheduler.monotonicNow();
  const HttpResponse response = co_await httpSend("POST", url, payload.dump(), options);
  // Non-UTF-8 bodies are refused before logging, as in the encrypted path.
  if (!isValidUtf8(response.body)) throw AnswerRefused("明文接口响应不是有效的 UTF-8 文本");
  logInfo("api.response.raw", Json{{"path", kAppVersionPath},
                                   {"url", url},
                                   {"status_code", response.statusCode},
                                   {"elapsed_ms", elapsedMs(started, _scheduler.monotonicNow())},
                                   {"body", maskedBodyText(response.body)},
                                   {"transport", kPlainTransport}});
  if (response.statusCode < 200 || response.statusCode > 299) {
    const std::string message = "明文接口 HTTP " + std::to_string(response.statusCode) + ": " + response.body;
    // A server error or an overloaded gateway is worth another address; any
    // other status is the server's answer, whatever its body says.
    const int status = response.statusCode;
    // For example, 503 becomes a TransportFailure, so the ladder tries the next address; 404
    // becomes an AnswerRefused.
    if (status == 500 || status == 502 || status == 503 || status == 504) throw TransportFailure(message);
    throw AnswerRefused(message);
  }
  const Json answer = parseJsonBounded(response.body);
  if (!answer.is_object()) throw AnswerRefused("明文接口返回格式无效");
  if (isBusinessFailure(answer)) throw BusinessError(readText(member(answer, "message"), "明文接口请求失败"));
  co_return answer;
}

}  // namespace miraxo::api
