#pragma once
// The addresses through which the app reaches its backend: the active base
// URL, backups, direct-IP URLs, the invite and website URLs; persisted in the
// preferences store, refreshed from heartbeat answers and, as a last resort,
// from the rescue files.

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json_read.h"

namespace miraxo::prefs {
class PreferencesStore;
}

namespace miraxo::api {

// The configured addresses the manager starts from and returns to.
struct UrlDefaults {
  std::string baseUrl;
  std::string inviteBaseUrl;
  std::string officialWebsiteUrl;
};

class ApiUrlManager {
 public:
  using StoreProvider = std::function<prefs::PreferencesStore&()>;

  // The one manager of the process, created on first use.
  static ApiUrlManager& instance();
  // A separate manager over another store (tests and tools).
  static std::unique_ptr<ApiUrlManager> create(StoreProvider store);

  ApiUrlManager(const ApiUrlManager&) = delete;
  ApiUrlManager& operator=(const ApiUrlManager&) = delete;

  // Loads the defaults and then the persisted lists; never fails.
  void init(const UrlDefaults& defaults);
  // Back to the configured values, persisting nothing.
  void resetToDefaults(const UrlDefaults& defaults);

  std::string activeBaseUrl() const;
  std::vector<std::string> backupBaseUrls() const;
  std::vector<std::string> directIpUrls() const;
  std::string inviteBaseUrl() const;
  std::string officialWebsiteUrl() const;

  // Makes a URL that answered the active one (the backup list is kept).
  void promoteUrl(const std::string& url);
  // After a rescue: backups = list, active = its first element.
  void updateInMemoryBaseUrls(const std::vector<std::string>& urls);
  // Takes new lists from a decoded heartbeat answer; never fails.
  void updateFromServerResponse(const Json& response);
  // Writes `failover_base_urls` (failures ignored).
  void persistBaseUrls(const std::vector<std::string>& urls);

  // The rescue files, tried in order. Deployment settings.
  void setRescueSources(std::vector<std::string> sources);
  std::vector<std::string> rescueSources() const;

  // Downloads the rescue list; empty when every source fails.
  QCoro::Task<std::vector<std::string>> rescueFromCDN();

  // True for failures that make the request layer try another address.
  static bool isTransportError(const std::exception& error);
  static bool isTransportError(std::exception_ptr error);
  static bool isTransportErrorText(std::string_view text);

  // Parses a rescue file body into base URLs (exposed for tests).
  struct RescueParse {
    std::vector<std::string> urls;
    std::size_t totalLines = 0;
  };
  static RescueParse parseRescueBody(std::string_view body);

 private:
  explicit ApiUrlManager(StoreProvider store);

  // Runs `write` against the store, ignoring every failure.
  bool _persist(const std::function<void(prefs::PreferencesStore&)>& write);

  StoreProvider _store;
  mutable std::mutex _mutex;
  std::string _activeBaseUrl;
  std::vector<std::string> _backupBaseUrls;
  std::vector<std::string> _directIpUrls;
  std::string _inviteBaseUrl;
  std::string _officialWebsiteUrl;
  std::vector<std::string> _rescueSources;
};

}  // namespace miraxo::api
