#pragma once
// The backend operations the rest of the app calls, one small interface per
// feature. ExternalApiClient implements all of them; the controller and the
// screens depend on the ones they use, and tests fake only those.
//
// Every operation that completes later fails with the client's own message
// (ApiError, or DeviceLimitExceededException at sign-in).

#include <QCoro/QCoroTask>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/api_error.h"
#include "app/api/auth_records.h"
#include "app/api/content_records.h"
#include "app/api/region_records.h"

namespace miraxo::api {

// Sign-in, registration, the heartbeat and the account's devices.
class SessionApi {
 public:
  virtual ~SessionApi() = default;
  virtual std::optional<AuthSession> loadCachedSession() = 0;
  virtual QCoro::Task<AuthSession> login(std::string username, std::string password) = 0;
  virtual QCoro::Task<AuthSession> registerAccount(std::string username, std::string password,
                                                   std::vector<ApiRegion> regions) = 0;
  // Removes the saved session.
  virtual void logout() = 0;
  virtual QCoro::Task<HeartbeatResult> heartbeat(AuthSession session, bool retryOnAuthFailure = true) = 0;
  virtual QCoro::Task<AuthSession> changePassword(std::string oldPassword, std::string newPassword,
                                                  AuthSession session) = 0;
  virtual QCoro::Task<void> removeDevice(std::string deviceId, std::string hardwareUniqueId,
                                         AuthSession session) = 0;
  // Forgets every stored key of the client (session, caches, address lists).
  virtual void clearAllCache() = 0;
};

// The region list and the node request of a connect.
class RegionApi {
 public:
  virtual ~RegionApi() = default;
  // The saved session and the region list (refreshed or cached).
  virtual QCoro::Task<ApiBootstrapData> bootstrap() = 0;
  virtual QCoro::Task<RegionSnapshot> syncRegions(bool force) = 0;
  virtual std::optional<RegionSnapshot> loadCachedRegions() = 0;
  virtual QCoro::Task<ConnectResponse> connect(std::optional<std::string> regionCode,
                                               AuthSession session) = 0;
};

class NewsApi {
 public:
  virtual ~NewsApi() = default;
  virtual QCoro::Task<BlogSnapshot> syncBlogs() = 0;
  virtual std::optional<BlogSnapshot> loadCachedBlogs() = 0;
};

class SupportApi {
 public:
  virtual ~SupportApi() = default;
  virtual std::optional<SupportMessagesSnapshot> loadCachedSupportMessages(const AuthSession& session) = 0;
  virtual QCoro::Task<SupportMessagesPage> fetchSupportMessages(std::optional<std::int64_t> afterId,
                                                                std::optional<std::int64_t> beforeId,
                                                                AuthSession session) = 0;
  virtual QCoro::Task<SupportChatMessage> sendSupportMessage(std::string text, AuthSession session) = 0;
  // The uploaded image's URL.
  virtual QCoro::Task<std::string> uploadImage(std::string bytes, std::string fileName,
                                               AuthSession session) = 0;
  virtual QCoro::Task<SupportChatMessage> sendSupportImage(std::string imageUrl, AuthSession session) = 0;
};

// The lucky draw of the reward page.
class RewardsApi {
 public:
  virtual ~RewardsApi() = default;
  virtual QCoro::Task<LuckyStatsResult> fetchLuckyStats(std::optional<AuthSession> session) = 0;
  virtual std::optional<LuckyStatsResult> loadCachedLuckyStats() = 0;
  virtual QCoro::Task<LuckyDrawResult> luckyDraw(AuthSession session) = 0;
};

class VersionApi {
 public:
  virtual ~VersionApi() = default;
  virtual QCoro::Task<AppVersionInfo> fetchAppVersion() = 0;
};

// The web addresses the failover currently chooses; empty when it has none.
class WebsiteLinks {
 public:
  virtual ~WebsiteLinks() = default;
  virtual std::string inviteBaseUrl() = 0;
  virtual std::string officialWebsiteUrl() = 0;
};

// The failover self-test of the developer tools, with the given levels
// treated as broken. A client without one refuses it.
class FailoverSelfTest {
 public:
  virtual ~FailoverSelfTest() = default;
  virtual QCoro::Task<std::vector<FailoverLevelResult>> runFailoverTest(std::set<int> brokenLevels) {
    (void)brokenLevels;
    throw ApiError("failover_test_unavailable");
    co_return std::vector<FailoverLevelResult>{};
  }
};

// All of the above: what the main page hands its collaborators.
class BackendApi : public SessionApi,
                   public RegionApi,
                   public NewsApi,
                   public SupportApi,
                   public RewardsApi,
                   public VersionApi,
                   public WebsiteLinks,
                   public FailoverSelfTest {};

}  // namespace miraxo::api
