/*
 * Builds the app's run-time API configuration from two JSON objects: the YAML config file
 * converted to JSON, and the core library's effective configuration text. Each field is taken from
 * the file first and from the library second. assemble reads every field through Sources, applies
 * defaults and normalisations, and throws ApiConfigError when a required number or the URL-test
 * address is missing. fromSources adds file reading and logging around it. load shares one QFuture
 * per process, guarded by g_mutex; that future queries the provider on a thread-pool thread and
 * assembles on the application thread. A provider set after a load has started is only used by a
 * later load, after a failure or resetForTesting.
 */
#include "app/api/external_api_config.h"

#include <fcntl.h>
#include <unistd.h>
#include <yaml-cpp/exceptions.h>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "app/logging/app_runtime_logger.h"
#include "app/logging/yaml_json.h"
#include "common/config_file.h"
#include "common/json_bounded.h"
#include "common/text.h"

namespace miraxo::api {
namespace {

namespace fs = std::filesystem;

// ---- reading one field from one source (a JSON object) ----

std::optional<std::string> textFrom(const Json& src, KeyList keys) {
  // A present empty value counts: it hides the next source.
  const Json* value = firstPresent(src, keys);
  if (!value) return std::nullopt;
  return trim(textForm(*value));
}

// Unlike textFrom, this tries every key in turn and skips a value that does not parse or is out of
// range. For example, with minimum 1, "region_cache_days": "0" is rejected and "regionCacheDays"
// is tried next. When neither key is usable the result is empty, so pick asks the next source.
std::optional<int> intFrom(const Json& src, KeyList keys, int minimum) {
  for (std::string_view key : keys) {
    const Json* value = member(src, key);
    if (!value) continue;
    long long parsed = 0;
    // Parsing into long long and checking against [minimum, INT_MAX] keeps the cast exact; " 12 "
    // trims to "12" and gives 12, while "99999999999" is rejected.
    if (parseDecimalInt(trimView(textForm(*value)), parsed) && parsed >= minimum && parsed <= INT_MAX) {
      return static_cast<int>(parsed);
    }
  }
  return std::nullopt;
}

// JSON booleans are taken as they are. Other values are compared as lower-cased text, so "TRUE"
// and "1" give true, while "yes" is skipped and the next key is tried.
std::optional<bool> boolFrom(const Json& src, KeyList keys) {
  for (std::string_view key : keys) {
    const Json* value = member(src, key);
    if (!value) continue;
    if (value->is_boolean()) return value->get<bool>();
    const std::string word = toLowerAscii(trim(textForm(*value)));
    if (word == "true" || word == "1") return true;
    if (word == "false" || word == "0") return false;
  }
  return std::nullopt;
}

// Entries that RenewPlan::fromJson rejects are dropped. A list with no usable plan counts as
// absent, so, unlike a text list, it does not hide the library's plans.
std::optional<std::vector<RenewPlan>> plansFrom(const Json& src) {
  const Json* list = firstPresent(src, {"renew_plans", "renewPlans"});
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<RenewPlan> plans;
  for (const Json& item : *list) {
    if (auto plan = RenewPlan::fromJson(item)) plans.push_back(std::move(*plan));
  }
  if (plans.empty()) return std::nullopt;
  return plans;
}

// The texts of a list; an entry that is not a text or is blank is skipped.
// A present list (even an empty one) hides the next source.
std::optional<std::vector<std::string>> textListFrom(const Json& src, KeyList keys) {
  const Json* list = firstPresent(src, keys);
  // A non-array value gives nothing and leaves the field to the next source.
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& item : *list) {
    if (!item.is_string()) continue;
    std::string text = trim(item.get<std::string>());
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

// The file first, then the library.
struct Sources {
  const Json* file = nullptr;
  const Json* core = nullptr;

  // Read returns an optional, and pick returns the first engaged one in file-then-core order,
  // skipping a null source; with no engaged result it returns an empty optional of the same type.
  template <typename Read>
  auto pick(Read read) const -> decltype(read(Json())) {
    for (const Json* src : {file, core}) {
      if (!src) continue;
      // Only the optional's engagement is tested, not its value. A file holding development_mode:
      // false therefore still hides a true from the library.
      if (auto value = read(*src)) return value;
    }
    return std::nullopt;
  }
  std::optional<std::string> text(KeyList keys) const {
    return pick([&](const Json& s) { return textFrom(s, keys); });
  }
  std::optional<int> integer(KeyList keys, int minimum) const {
    return pick([&](const Json& s) { return intFrom(s, keys, minimum); });
  }
  std::optional<bool> boolean(KeyList keys) const {
    return pick([&](const Json& s) { return boolFrom(s, keys); });
  }
};

// Blank or missing text, JSON that is not an object, or an object with a non-null "error" all mean
// the library contributes no fields.
std::optional<Json> decodeCoreConfig(const std::optional<std::string>& text) {
  if (!text || trimView(*text).empty()) return std::nullopt;
  Json decoded = parseJsonBounded(*text);
  if (!decoded.is_object()) return std::nullopt;
  const Json* error = member(decoded, "error");
  if (error && !error->is_null()) return std::nullopt;
  return decoded;
}

// Reads the whole file in 16 KiB chunks with POSIX calls. O_CLOEXEC keeps the descriptor out of
// any child process started meanwhile. Every error path closes the descriptor before throwing
// ApiConfigError with the system's error text.
std::string readFileText(const fs::path& file) {
  auto fail = [&file](int error) {
    return ApiConfigError("无法读取配置文件 " + file.string() + "：" + std::strerror(error));
  };
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(errno);
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried, not treated as a read error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw fail(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

ExternalApiConfig assemble(const Sources& in) {
  ExternalApiConfig c;
  c.baseUrl = in.text({"base_url", "baseUrl"}).value_or("");
  // The required values stay optional until the check below, so every field is read before any
  // error is raised. The minimum is 1 for most of them, but 0 for the tolerance and the retry
  // count.
  const auto heartbeat = in.integer({"heartbeat_interval_seconds", "heartbeatIntervalSeconds"}, 1);
  // The chat poll interval and the fallback timeout have built-in defaults (15 and 3) and are
  // never required.
  c.supportChatPollIntervalSeconds =
      in.integer({"support_chat_poll_interval_seconds", "supportChatPollIntervalSeconds"}, 1).value_or(15);
  const auto heartbeatFailures =
      in.integer({"heartbeat_failure_disconnect_threshold", "heartbeatFailureDisconnectThreshold"}, 1);
  const auto urlTestInterval =
      in.integer({"mihomo_url_test_interval_seconds", "mihomoUrlTestIntervalSeconds"}, 1);
  const auto urlTestTolerance = in.integer({"mihomo_url_test_tolerance", "mihomoUrlTestTolerance"}, 0);
  c.mihomoUrlTestLazy = in.boolean({"mihomo_url_test_lazy", "mihomoUrlTestLazy"}).value_or(false);
  c.mihomoUrlTestUrl = in.text({"mihomo_url_test_url", "mihomoUrlTestUrl"}).value_or("");
  const auto urlTestFailures = in.integer(
      {"mihomo_url_test_failure_reconnect_threshold", "mihomoUrlTestFailureReconnectThreshold"}, 1);
  const auto urlTestStale =
      in.integer({"mihomo_url_test_result_stale_seconds", "mihomoUrlTestResultStaleSeconds"}, 1);
  const auto nodeTimeout = in.integer({"connect_node_timeout_seconds", "connectNodeTimeoutSeconds"}, 1);
  const auto nodeRetries =
      in.integer({"connect_node_timeout_retry_count", "connectNodeTimeoutRetryCount"}, 0);
  c.autoProtocolFallbackTimeoutSeconds =
      in.integer({"auto_protocol_fallback_timeout_seconds", "autoProtocolFallbackTimeoutSeconds"}, 1)
          .value_or(3);
  const auto regionCacheDays = in.integer({"region_cache_days", "regionCacheDays"}, 1);
  const auto requestTimeout = in.integer({"request_timeout_seconds", "requestTimeoutSeconds"}, 1);
  c.inviteBaseUrl = in.text({"invite_base_url", "inviteBaseUrl"}).value_or("");
  c.officialWebsiteUrl = in.text({"official_website_url", "officialWebsiteUrl"}).value_or("");
  c.developmentMode = in.boolean({"development_mode", "developmentMode"}).value_or(false);
  c.devUnlockPassword = in.text({"dev_unlock_password", "devUnlockPassword"}).value_or("");
  c.appVersion = in.text({"app_version", "appVersion"}).value_or("");
  c.appName = in.text({"app_name", "appName"}).value_or("");
  c.appDisplayName = in.text({"app_display_name", "appDisplayName"}).value_or("");
  c.renewPlans = in.pick(plansFrom).value_or(std::vector<RenewPlan>{});
  auto textList = [&in](KeyList keys) {
    return in.pick([&](const Json& s) { return textListFrom(s, keys); }).value_or(std::vector<std::string>{});
  };
  c.rescueUrls = textList({"rescue_urls", "rescueUrls"});
  c.networkProbeQuicTargets = textList({"network_probe_quic_targets", "networkProbeQuicTargets"});
  c.networkProbeStunTarget = in.text({"network_probe_stun_target", "networkProbeStunTarget"}).value_or("");
  c.networkProbeDnsTargets = textList({"network_probe_dns_targets", "networkProbeDnsTargets"});
  c.networkProbeTcpTarget = in.text({"network_probe_tcp_target", "networkProbeTcpTarget"}).value_or("");

  if (!c.inviteBaseUrl.empty() && c.inviteBaseUrl.back() != '/') c.inviteBaseUrl += '/';
  if (!c.officialWebsiteUrl.empty() && c.officialWebsiteUrl.back() == '/') c.officialWebsiteUrl.pop_back();
  // A present but blank name trims to "" and is replaced by the default here.
  if (c.appName.empty()) c.appName = kDefaultAppName;
  if (c.appDisplayName.empty()) c.appDisplayName = kDefaultAppName;

  // Ten integers and the URL-test address are required. If any of them is missing from both
  // sources, one generic message is thrown that does not name the field.
  if (!heartbeat || !heartbeatFailures || !urlTestInterval || !urlTestTolerance || !urlTestFailures ||
      !urlTestStale || !nodeTimeout || !nodeRetries || !regionCacheDays || !requestTimeout ||
      c.mihomoUrlTestUrl.empty()) {
    throw ApiConfigError(kConfigMissingRequiredMessage);
  }
  c.heartbeatIntervalSeconds = *heartbeat;
  c.heartbeatFailureDisconnectThreshold = *heartbeatFailures;
  c.mihomoUrlTestIntervalSeconds = *urlTestInterval;
  c.mihomoUrlTestTolerance = *urlTestTolerance;
  c.mihomoUrlTestFailureReconnectThreshold = *urlTestFailures;
  c.mihomoUrlTestResultStaleSeconds = *urlTestStale;
  c.connectNodeTimeoutSeconds = *nodeTimeout;
  c.connectNodeTimeoutRetryCount = *nodeRetries;
  c.regionCacheDays = *regionCacheDays;
  c.requestTimeoutSeconds = *requestTimeout;
  return c;
}

// Only the source label, the numbers, the flags and the URL-test address are logged; no other URL
// or name is.
Json loadedEventData(const std::string& source, const ExternalApiConfig& c) {
  // The unlock password stays out of the log.
  return Json{
      {"source", source},
      {"heartbeat_interval_seconds", c.heartbeatIntervalSeconds},
      {"support_chat_poll_interval_seconds", c.supportChatPollIntervalSeconds},
      {"heartbeat_failure_disconnect_threshold", c.heartbeatFailureDisconnectThreshold},
      {"mihomo_url_test_interval_seconds", c.mihomoUrlTestIntervalSeconds},
      {"mihomo_url_test_tolerance", c.mihomoUrlTestTolerance},
      {"mihomo_url_test_lazy", c.mihomoUrlTestLazy},
      {"mihomo_url_test_url", c.mihomoUrlTestUrl},
      {"mihomo_url_test_failure_reconnect_threshold", c.mihomoUrlTestFailureReconnectThreshold},
      {"mihomo_url_test_result_stale_seconds", c.mihomoUrlTestResultStaleSeconds},
      {"connect_node_timeout_seconds", c.connectNodeTimeoutSeconds},
      {"connect_node_timeout_retry_count", c.connectNodeTimeoutRetryCount},
      {"auto_protocol_fallback_timeout_seconds", c.autoProtocolFallbackTimeoutSeconds},
      {"region_cache_days", c.regionCacheDays},
      {"request_timeout_seconds", c.requestTimeoutSeconds},
      {"development_mode", c.developmentMode},
  };
}

// ---- the shared process-wide load ----

struct LoadOutcome {
  // Exactly one of the two members is set. The error is kept as text so that each waiting caller
  // can raise its own ApiConfigError.
  std::shared_ptr<const ExternalApiConfig> config;
  std::string error;
};

std::mutex g_mutex;
std::shared_ptr<CoreConfigProvider> g_provider;
std::optional<std::vector<fs::path>> g_searchStarts;
// The in-flight or finished shared load; it stays set after a success, so later calls reuse the
// same result.
std::optional<QFuture<LoadOutcome>> g_load;
// Counts loads started and resets, so a caller whose load failed clears only the load it waited
// on.
std::uint64_t g_generation = 0;

QFuture<LoadOutcome> startLoad(std::shared_ptr<CoreConfigProvider> provider,
                               std::optional<std::vector<fs::path>> starts) {
  // The provider is captured by value, so a later setCoreConfigProvider does not change a query
  // already running.
  QFuture<std::optional<std::string>> query = QtConcurrent::run([provider]() -> std::optional<std::string> {
    if (!provider) return std::nullopt;
    try {
      return provider->effectiveApiConfig();
    } catch (...) {
      return std::nullopt;  // only removes this source
    }
  });
  // Errors from the file search and from assembly become a LoadOutcome with error text, so the
  // future always completes with a value.
  auto finish = [starts = std::move(starts)](std::optional<std::string> coreText) {
    try {
      const auto file = resolveConfigFile(starts ? *starts : defaultConfigSearchStarts());
      auto config = ExternalApiConfig::fromSources(coreText, file);
      return LoadOutcome{std::make_shared<const ExternalApiConfig>(std::move(config)), {}};
    } catch (const std::exception& e) {
      return LoadOutcome{nullptr, e.what()};
    }
  };
  // The assembly runs on the thread that owns the application object.
  if (QCoreApplication* app = QCoreApplication::instance()) return query.then(app, std::move(finish));
  return query.then(QtFuture::Launch::Sync, std::move(finish));
}

}  // namespace

ExternalApiConfig ExternalApiConfig::fromSources(const std::optional<std::string>& coreConfigText,
                                                 const std::optional<fs::path>& configFile) {
  const std::optional<Json> core = decodeCoreConfig(coreConfigText);
  // If neither a file nor library text is available, the label is "unavailable" and assemble still
  // runs; it then throws the missing-field error.
  const std::string source = configFile ? configFile->string() : core ? "dll-embedded" : "unavailable";
  try {
    std::optional<Json> file;
    if (configFile) {
      Json root;
      try {
        root = parseYamlText(readFileText(*configFile));
      } catch (const YAML::Exception& e) {
        throw ApiConfigError(e.what());
      }
      // The document root must be a mapping; a list or scalar YAML document is rejected.
      if (!root.is_object()) throw ApiConfigError(kConfigRootNotMapMessage);
      file = std::move(root);
    }
    ExternalApiConfig config = assemble(Sources{file ? &*file : nullptr, core ? &*core : nullptr});
    AppRuntimeLogger::info("api.config.loaded", loadedEventData(source, config));
    return config;
  } catch (const std::exception& e) {
    AppRuntimeLogger::error("api.config.load_failed", Json{{"source", source}, {"error", e.what()}});
    // An ApiConfigError is rethrown unchanged. Any other std::exception is wrapped, keeping its
    // text, so callers only have to catch ApiConfigError.
    if (dynamic_cast<const ApiConfigError*>(&e)) throw;
    throw ApiConfigError(e.what());
  }
}

QCoro::Task<std::shared_ptr<const ExternalApiConfig>> ExternalApiConfig::load() {
  QFuture<LoadOutcome> pending;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(g_mutex);
    // The first caller starts the load. Every caller copies the future and the generation, so the
    // await happens outside the lock.
    if (!g_load) {
      g_load = startLoad(g_provider, g_searchStarts);
      ++g_generation;
    }
    pending = *g_load;
    generation = g_generation;
  }
  LoadOutcome outcome = co_await pending;
  if (!outcome.config) {
    {
      std::lock_guard lock(g_mutex);
      // Drop the failed load (unless a newer one has already replaced it).
      if (g_load && g_generation == generation) g_load.reset();
    }
    throw ApiConfigError(outcome.error);
  }
  co_return outcome.config;
}

// Only affects loads started after this call; a load that is running or has already succeeded
// keeps its earlier provider.
void ExternalApiConfig::setCoreConfigProvider(std::shared_ptr<CoreConfigProvider> provider) {
  std::lock_guard lock(g_mutex);
  g_provider = std::move(provider);
}

// Raising the generation stops a failing load that is still pending from clearing a load started
// after this reset. The search starts are used by the next load.
void ExternalApiConfig::resetForTesting(std::optional<std::vector<fs::path>> configSearchStarts) {
  std::lock_guard lock(g_mutex);
  g_load.reset();
  ++g_generation;
  g_searchStarts = std::move(configSearchStarts);
}

}  // namespace miraxo::api
