#pragma once
// The app's one client of the backend: the failover transport (encrypted and
// plain calls) and the account, region and content operations built on it.
// Create it with ExternalApiClient::create; every operation that completes
// later is a QCoro::Task and keeps the client alive until it ends.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/api_url_manager.h"
#include "app/api/auth_records.h"
#include "app/api/backend_api.h"
#include "app/api/content_records.h"
#include "app/api/encrypted_transport.h"
#include "app/api/external_api_config.h"
#include "app/api/http_client.h"
#include "app/api/region_records.h"
#include "app/api/tunnel_state.h"
#include "common/json_read.h"

namespace miraxo {
class Scheduler;
}
namespace miraxo::prefs {
class PreferencesStore;
}
namespace miraxo::platform {
class SecretProtector;
}

namespace miraxo::api {

// The part of the run-time configuration the client uses.
struct ApiClientSettings {
  std::string baseUrl;
  int requestTimeoutSeconds = 10;
  int regionCacheDays = 7;
  std::string inviteBaseUrl;
  std::string officialWebsiteUrl;
  // The rescue files (deployment setting); empty keeps the manager's own.
  std::vector<std::string> rescueUrls;

  static ApiClientSettings from(const ExternalApiConfig& config);
};

// What the sign-in request tells the backend about this computer.
struct DeviceInfo {
  std::string hostName;
  std::string osVersion;
  static DeviceInfo current();
};

struct ExternalApiClientOptions {
  Scheduler* scheduler = nullptr;  // required
  // Default: ExternalApiConfig::load(), the process-wide configuration.
  std::function<QCoro::Task<ApiClientSettings>()> loadConfig;
  // The core library's envelope calls (the core bridge's
  // LibraryApiTransport in the app); required.
  std::shared_ptr<EncryptedTransport> core;
  // Whether the tunnel is up; default: never (the last route is skipped).
  std::shared_ptr<const TunnelState> tunnel;
  ApiUrlManager* urlManager = nullptr;                 // default: ApiUrlManager::instance()
  std::function<prefs::PreferencesStore&()> store;     // default: the process-wide store
  std::shared_ptr<platform::SecretProtector> secrets;  // default: the platform's protector
  std::optional<DeviceInfo> device;                    // default: DeviceInfo::current()
  // The tunnel's local HTTP proxy (the product uses 127.0.0.1:7890).
  std::string localProxyHost = "127.0.0.1";
  std::uint16_t localProxyPort = 7890;
  // Placeholder identity of the failover self-test's probes.
  std::string failoverProbeToken = "failover-probe-token";
  std::string failoverProbeDeviceId = "failover-probe-device";
};

class ExternalApiClient : public std::enable_shared_from_this<ExternalApiClient>, public BackendApi {
 public:
  static std::shared_ptr<ExternalApiClient> create(ExternalApiClientOptions options);
  ~ExternalApiClient() override;
  ExternalApiClient(const ExternalApiClient&) = delete;
  ExternalApiClient& operator=(const ExternalApiClient&) = delete;

  // ---- configuration and transport ----

  // Loads the configuration once (shared by concurrent first callers; a
  // failed load is forgotten and raised) and starts the URL manager.
  QCoro::Task<ApiClientSettings> ensureConfig();
  std::optional<ApiClientSettings> config() const { return _config; }

  int failoverCycle() const { return _failoverCycle; }
  int primaryFailureCount() const { return _primaryFailures; }
  std::optional<std::chrono::milliseconds> serverTimeOffset() const { return _serverTimeOffset; }
  ApiUrlManager& urlManager() { return *_urls; }

  // One raw encrypted call to `path` over the whole failover ladder, as the
  // endpoint operations make it; with `allowBusinessError` the business
  // answer comes back whatever its `ok` says.
  QCoro::Task<Json> postEncrypted(std::string path, Json payload, bool allowBusinessError = false);

  // ---- account ----

  QCoro::Task<AuthSession> login(std::string username, std::string password) override;
  QCoro::Task<AuthSession> registerAccount(std::string username, std::string password,
                                           std::vector<ApiRegion> regions) override;
  void logout() override;
  std::optional<AuthSession> loadCachedSession() override;
  QCoro::Task<HeartbeatResult> heartbeat(AuthSession session, bool retryOnAuthFailure = true) override;
  QCoro::Task<AuthSession> changePassword(std::string oldPassword, std::string newPassword,
                                          AuthSession session) override;
  QCoro::Task<void> removeDevice(std::string deviceId, std::string hardwareUniqueId,
                                 AuthSession session) override;
  // This installation's device id, created on first use.
  std::string deviceId();

  // ---- regions and connect ----

  QCoro::Task<ApiBootstrapData> bootstrap() override;
  QCoro::Task<RegionSnapshot> syncRegions(bool force) override;
  std::optional<RegionSnapshot> loadCachedRegions() override;
  QCoro::Task<ConnectResponse> connect(std::optional<std::string> regionCode, AuthSession session) override;

  // ---- content ----

  QCoro::Task<BlogSnapshot> syncBlogs() override;
  std::optional<BlogSnapshot> loadCachedBlogs() override;
  QCoro::Task<SupportMessagesPage> fetchSupportMessages(std::optional<std::int64_t> afterId,
                                                        std::optional<std::int64_t> beforeId,
                                                        AuthSession session) override;
  QCoro::Task<SupportChatMessage> sendSupportMessage(std::string text, AuthSession session) override;
  QCoro::Task<SupportChatMessage> sendSupportImage(std::string imageUrl, AuthSession session) override;
  QCoro::Task<std::string> uploadImage(std::string bytes, std::string fileName, AuthSession session) override;
  std::optional<SupportMessagesSnapshot> loadCachedSupportMessages(const AuthSession& session) override;
  QCoro::Task<LuckyStatsResult> fetchLuckyStats(std::optional<AuthSession> session) override;
  std::optional<LuckyStatsResult> loadCachedLuckyStats() override;
  QCoro::Task<LuckyDrawResult> luckyDraw(AuthSession session) override;
  QCoro::Task<AppVersionInfo> fetchAppVersion() override;
  QCoro::Task<std::vector<FailoverLevelResult>> runFailoverTest(std::set<int> brokenLevels) override;
  void clearAllCache() override;
  std::string inviteBaseUrl() override { return _urls->inviteBaseUrl(); }
  std::string officialWebsiteUrl() override { return _urls->officialWebsiteUrl(); }

  // The multipart body of an image upload (exposed for tests).
  static std::string buildMultipartBody(const std::string& boundary, const std::string& accessToken,
                                        const std::string& fileName, const std::string& contentType,
                                        const std::string& bytes);
  static std::string imageContentType(const std::string& fileName);

 private:
  explicit ExternalApiClient(ExternalApiClientOptions options);

  struct HttpAttempt {
    bool skipTlsVerification = false;
    std::optional<std::string> hostHeader;
    bool viaLocalProxy = false;
  };

  // One encrypted call over the failover ladder; with `allowBusinessError`
  // the business answer comes back whatever its `ok` says.
  QCoro::Task<Json> _postEncrypted(std::string path, Json payload, bool allowBusinessError = false);
  // The plain app-version call over its own ladder.
  QCoro::Task<Json> _postPlainJsonWithFailover(int attempt = 1);

  std::string _primaryUrl() const;
  std::optional<std::string> _primaryHost() const;
  bool _tunnelUp() const;
  std::chrono::seconds _requestTimeout() const;
  std::string _localProxyText() const;

  QCoro::Task<Json> _postEncryptedDirect(std::string baseUrl, std::string path, Json payload,
                                         bool allowBusinessError, ApiClientSettings config);
  QCoro::Task<Json> _doSendClientHttp(bool allowBusinessError, std::string baseUrl, ApiClientSettings config,
                                      std::string path, Json payload, HttpAttempt options);
  QCoro::Task<Json> _doSendPlainJson(std::string baseUrl, ApiClientSettings config, HttpAttempt options);
  HttpOptions _httpOptions(const ApiClientSettings& config, const HttpAttempt& attempt);
  // The business answer inside a response body, which must be sealed for
  // the request that `envelope` carried.
  QCoro::Task<Json> _openAnswer(Json body, Json envelope);
  QCoro::Task<Json> _buildEnvelope(Json payload);
  QCoro::Task<Json> _decryptEnvelope(Json encrypted);
  void _syncServerTimeOffset(const Json& business);
  QCoro::Task<Json> _withLimit(std::chrono::milliseconds limit, QCoro::Task<Json> attempt);
  QCoro::Task<std::vector<std::string>> _rescueWithLimit(std::chrono::milliseconds limit);
  TimePoint _serverNow() const;

  // Account helpers.
  Json _deviceMembers(const std::string& username, const std::string& password);
  AuthSession _sessionFromAnswer(const Json& answer, const std::string& username,
                                 const std::string& password);
  void _saveSession(const AuthSession& session);

  // Store helpers; failures of the store are raised unless noted.
  prefs::PreferencesStore& _store();
  std::optional<std::string> _readText(std::string_view key);
  std::optional<TimePoint> _readTime(std::string_view key);
  std::vector<ApiRegion> _readCachedRegions();
  std::vector<ApiBlogPost> _readCachedBlogs();
  QCoro::Task<SupportChatMessage> _sendSupport(std::string content, int msgType, AuthSession session);
  void _storeSupportSnapshot(const AuthSession& session, const std::vector<SupportChatMessage>& messages,
                             bool hasMore);

  // Failover self-test probe: one heartbeat with the app's client.
  QCoro::Task<void> _probe(std::string baseUrl, HttpAttempt options, std::chrono::milliseconds limit);

  ExternalApiClientOptions _options;
  Scheduler& _scheduler;
  ApiUrlManager* _urls;
  std::shared_ptr<platform::SecretProtector> _secrets;
  DeviceInfo _device;

  std::optional<ApiClientSettings> _config;
  struct PendingConfig;
  std::shared_ptr<PendingConfig> _pendingConfig;
  std::optional<std::chrono::milliseconds> _serverTimeOffset;
  int _primaryFailures = 0;
  int _failoverCycle = 1;
};

}  // namespace miraxo::api
