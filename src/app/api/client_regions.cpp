// Bootstrap, region list and its cache, and the connect request.
#include "app/api/api_log.h"
#include "app/api/external_api_client.h"
#include "app/async/scheduler.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "common/iso_time.h"
#include "common/json_bounded.h"
#include "common/text.h"

namespace miraxo::api {
namespace keys = prefs::keys;

// Every read goes through _store(), which is the injected store or the process-wide
// PreferencesStore.
std::optional<std::string> ExternalApiClient::_readText(std::string_view key) {
  return _store().getText(key);
}

// Returns nullopt when the key is absent. A stored value is wrapped as a JSON string for
// parseDateTime, and any exception it raises reaches the caller.
std::optional<TimePoint> ExternalApiClient::_readTime(std::string_view key) {
  const auto text = _readText(key);
  if (!text) return std::nullopt;
  return parseDateTime(Json(*text));
}

// A missing key or a non-array text yields an empty vector. Non-object entries are skipped one by
// one instead of discarding the whole list.
std::vector<ApiRegion> ExternalApiClient::_readCachedRegions() {
  std::vector<ApiRegion> regions;
  const auto text = _readText(keys::kApiRegions);
  if (!text) return regions;
  const Json list = parseJsonBounded(*text);
  if (!list.is_array()) return regions;
  for (const auto& item : list)
    if (item.is_object()) regions.push_back(ApiRegion::fromJson(item));
  return regions;
}

// A snapshot needs both a non-empty list and a sync time. Any exception from reading or parsing
// becomes nullopt, so a corrupt cache reads as no cache.
std::optional<RegionSnapshot> ExternalApiClient::loadCachedRegions() {
  try {
    auto regions = _readCachedRegions();
    auto time = _readTime(keys::kApiRegionsSyncedAt);
    if (regions.empty() || !time) return std::nullopt;
    return RegionSnapshot{std::move(regions), *time};
  } catch (...) {
    return std::nullopt;
  }
}

// Serves the cache without a request unless force is set or either half of the cache is missing.
// Otherwise it fetches through the failover transport and overwrites both keys, so later cached
// reads see the new list and its time together.
QCoro::Task<RegionSnapshot> ExternalApiClient::syncRegions(bool force) {
  auto self = shared_from_this();
  // Kept in a named value: g++ 12 destroys a discarded co_await result twice.
  const ApiClientSettings loadedConfig = co_await ensureConfig();
  (void)loadedConfig;
  std::vector<ApiRegion> cached = _readCachedRegions();
  const std::optional<TimePoint> cachedAt = _readTime(keys::kApiRegionsSyncedAt);
  if (!force && !cached.empty() && cachedAt) co_return RegionSnapshot{std::move(cached), *cachedAt};

  const Json answer = co_await _postEncrypted("/api/user/regions", Json::object());
  const Json* data = member(answer, "data");
  // A missing "data" member yields an empty Json for extractRegions. fetchedAt is the scheduler's
  // local time, not the server-adjusted time.
  RegionSnapshot snapshot{extractRegions(data != nullptr ? *data : Json()), _scheduler.now()};
  Json list = Json::array();
  for (const auto& region : snapshot.regions) list.push_back(region.toJson());
  _store().setText(keys::kApiRegions, list.dump());
  _store().setText(keys::kApiRegionsSyncedAt, formatIsoLocal(snapshot.fetchedAt));
  co_return snapshot;
}

// Returns the cached session and regions, then tries to refresh the regions. A failed refresh is
// only logged and the cached values are kept, so this never fails because of the region request.
// Only ensureConfig or loadCachedSession can throw out of it.
QCoro::Task<ApiBootstrapData> ExternalApiClient::bootstrap() {
  auto self = shared_from_this();
  const ApiClientSettings config = co_await ensureConfig();
  ApiBootstrapData result;
  result.session = loadCachedSession();
  try {
    result.regions = _readCachedRegions();
    result.regionsFetchedAt = _readTime(keys::kApiRegionsSyncedAt);
  } catch (...) {
    result.regions.clear();
    result.regionsFetchedAt.reset();
  }
  try {
    // For example, regionCacheDays 3 gives 72 hours, and a list synced 80 hours ago is stale and
    // forces a request.
    const auto maxAge = std::chrono::hours(24) * config.regionCacheDays;
    const bool stale = !result.regionsFetchedAt || _scheduler.now() - *result.regionsFetchedAt >= maxAge;
    // When the cache is fresh, syncRegions returns it without a network call.
    RegionSnapshot snapshot = co_await syncRegions(stale);
    result.regions = std::move(snapshot.regions);
    result.regionsFetchedAt = snapshot.fetchedAt;
  } catch (const std::exception& e) {
    // The cached regions stay in the result.
    logWarn("api.bootstrap.regions_failed", Json{{"error", std::string(e.what())}});
  }
  co_return result;
}

QCoro::Task<ConnectResponse> ExternalApiClient::connect(std::optional<std::string> regionCode,
                                                        AuthSession session) {
  auto self = shared_from_this();
  Json payload = Json::object();
  payload["access_token"] = session.accessToken;
  payload["device_id"] = session.deviceId;
  // The region code is trimmed and sent only when something is left; otherwise the field is
  // omitted.
  if (regionCode && !trim(*regionCode).empty()) payload["region_code"] = trim(*regionCode);
  const Json answer = co_await _postEncrypted("/api/user/connect", std::move(payload));
  co_return ConnectResponse::fromAnswer(answer);
}

}  // namespace miraxo::api
