/*
 * Implements the controller's BackendPort by forwarding each call to one shared ExternalApiClient.
 * Each method hands its arguments on, moving the by-value ones, and returns the client's value or
 * task unchanged. Errors, caching and retries are therefore the client's own. The two URL getters
 * read from the client's URL manager.
 */
#pragma once
// The controller's backend port over the app's ExternalApiClient.

#include <memory>

#include "app/api/external_api_client.h"
#include "app/controller/controller_ports.h"

namespace miraxo::controller {

// Holds the client by shared pointer, so the client lives at least as long as this backend.
class ExternalApiBackend final : public BackendPort {
 public:
  // The client must not be null: every method dereferences it without a check.
  explicit ExternalApiBackend(std::shared_ptr<api::ExternalApiClient> client) : _client(std::move(client)) {}
  // The reference stays valid only while some owner, this backend included, keeps the client
  // alive.
  api::ExternalApiClient& client() { return *_client; }

  // The probe moves into the client; whatever it captures must stay valid as long as the client
  // may call it.
  void setTunnelProbe(std::function<bool()> probe) override { _client->setTunnelProbe(std::move(probe)); }
  std::optional<api::AuthSession> loadCachedSession() override { return _client->loadCachedSession(); }
  // Not a coroutine: the client's task is returned as is, so no extra frame wraps it and the
  // client's exceptions reach the awaiter unchanged.
  QCoro::Task<api::ApiBootstrapData> bootstrap() override { return _client->bootstrap(); }
  QCoro::Task<api::RegionSnapshot> syncRegions(bool force) override { return _client->syncRegions(force); }
  std::optional<api::RegionSnapshot> loadCachedRegions() override { return _client->loadCachedRegions(); }
  std::optional<api::BlogSnapshot> loadCachedBlogs() override { return _client->loadCachedBlogs(); }
  QCoro::Task<api::BlogSnapshot> syncBlogs() override { return _client->syncBlogs(); }
  // An empty regionCode is passed on as is; the session is taken by value and moved in.
  QCoro::Task<api::ConnectResponse> connect(std::optional<std::string> regionCode,
                                            api::AuthSession session) override {
    return _client->connect(std::move(regionCode), std::move(session));
  }
  QCoro::Task<api::AuthSession> login(std::string username, std::string password) override {
    return _client->login(std::move(username), std::move(password));
  }
  QCoro::Task<api::AuthSession> registerAccount(std::string username, std::string password,
                                                std::vector<api::ApiRegion> regions) override {
    return _client->registerAccount(std::move(username), std::move(password), std::move(regions));
  }
  void logout() override { _client->logout(); }
  // The session is taken by value, so the call works on its own copy.
  QCoro::Task<api::HeartbeatResult> heartbeat(api::AuthSession session) override {
    return _client->heartbeat(std::move(session));
  }
  void clearAllCache() override { _client->clearAllCache(); }
  QCoro::Task<api::AuthSession> changePassword(std::string oldPassword, std::string newPassword,
                                               api::AuthSession session) override {
    return _client->changePassword(std::move(oldPassword), std::move(newPassword), std::move(session));
  }
  QCoro::Task<void> removeDevice(std::string deviceId, std::string hardwareUniqueId,
                                 api::AuthSession session) override {
    return _client->removeDevice(std::move(deviceId), std::move(hardwareUniqueId), std::move(session));
  }
  // Passed by reference, unlike the task calls: this read is synchronous, so the reference is not
  // kept past the call.
  std::optional<api::SupportMessagesSnapshot> loadCachedSupportMessages(
      const api::AuthSession& session) override {
    return _client->loadCachedSupportMessages(session);
  }
  QCoro::Task<api::SupportMessagesPage> fetchSupportMessages(std::optional<std::int64_t> afterId,
                                                             std::optional<std::int64_t> beforeId,
                                                             api::AuthSession session) override {
    // Either id may be empty; both optionals are passed on by value.
    return _client->fetchSupportMessages(afterId, beforeId, std::move(session));
  }
  QCoro::Task<api::SupportChatMessage> sendSupportMessage(std::string text,
                                                          api::AuthSession session) override {
    return _client->sendSupportMessage(std::move(text), std::move(session));
  }
  QCoro::Task<std::string> uploadImage(std::string bytes, std::string fileName,
                                       api::AuthSession session) override {
    return _client->uploadImage(std::move(bytes), std::move(fileName), std::move(session));
  }
  QCoro::Task<api::SupportChatMessage> sendSupportImage(std::string imageUrl,
                                                        api::AuthSession session) override {
    return _client->sendSupportImage(std::move(imageUrl), std::move(session));
  }
  // The session is optional here, so the stats can be requested without one.
  QCoro::Task<api::LuckyStatsResult> fetchLuckyStats(std::optional<api::AuthSession> session) override {
    return _client->fetchLuckyStats(std::move(session));
  }
  std::optional<api::LuckyStatsResult> loadCachedLuckyStats() override {
    return _client->loadCachedLuckyStats();
  }
  QCoro::Task<api::LuckyDrawResult> luckyDraw(api::AuthSession session) override {
    return _client->luckyDraw(std::move(session));
  }
  QCoro::Task<api::AppVersionInfo> fetchAppVersion() override { return _client->fetchAppVersion(); }
  // Returned by value and read from the URL manager on each call.
  std::string inviteBaseUrl() override { return _client->urlManager().inviteBaseUrl(); }
  std::string officialWebsiteUrl() override { return _client->urlManager().officialWebsiteUrl(); }

 private:
  // Set once in the constructor and never reset.
  std::shared_ptr<api::ExternalApiClient> _client;
};

}  // namespace miraxo::controller
