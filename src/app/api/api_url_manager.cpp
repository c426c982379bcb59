/*
 * Keeps the backend addresses in memory under one mutex and mirrors them into the preferences
 * store through _persist, which swallows store failures and reports them as false. init sets the
 * defaults and then takes persisted values, and promoteUrl, updateInMemoryBaseUrls and
 * updateFromServerResponse change them later. Addresses from answers and rescue files pass the
 * https-or-loopback rule before use. rescueFromCDN fetches the rescue files in order and parses
 * them with parseRescueBody. isTransportError decides from an exception's type, and only then from
 * its text, whether the request layer tries another address.
 */
#include "app/api/api_url_manager.h"

#include <array>

#include "app/api/api_error.h"
#include "app/api/api_log.h"
#include "app/api/http_client.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "common/text.h"
#include "common/web_url.h"

namespace miraxo::api {
namespace keys = prefs::keys;

namespace {

// Matched as substrings of the lower-cased message, so any text containing one counts: "HTTP 503
// Service Unavailable" matches "503" and "unexpected EOF" matches "eof". Markers are written in
// lower case because the message is lowered before the search.
constexpr std::array<std::string_view, 20> kTransportMarkers = {"connection refused",
                                                                "connection reset",
                                                                "timed out",
                                                                "timeout",
                                                                "context deadline exceeded",
                                                                "i/o timeout",
                                                                "tls handshake timeout",
                                                                "network is unreachable",
                                                                "host lookup failed",
                                                                "failed host lookup",
                                                                "no such host",
                                                                "dial tcp",
                                                                "eof",
                                                                "500",
                                                                "502",
                                                                "503",
                                                                "504",
                                                                "dll api 请求服务不可用",
                                                                "dll api 请求失败",
                                                                "request failed"};

// Addresses that arrive from outside (answers, rescue files) are used only
// over https, so that whoever answers one plain request cannot plant them;
// loopback stays allowed for tests and the demo.
std::vector<std::string> trusted(std::vector<std::string> urls) {
  std::vector<std::string> kept;
  // Kept addresses stay in input order, and each refused one is logged on its own.
  for (auto& url : urls) {
    if (isHttpsOrLoopbackUrl(url)) {
      kept.push_back(std::move(url));
    } else {
      logWarn("api.urls.rejected", Json{{"url", url}});
    }
  }
  return kept;
}

// The picker of updateFromServerResponse: for each key the top-level member
// when present and not null, else data's member of that name. A value whose
// addresses are all refused counts as absent.
std::vector<std::string> pickList(const Json& response, const Json* data,
                                  std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const Json* value = member(response, name);
    if (value == nullptr || value->is_null()) value = data != nullptr ? member(*data, name) : nullptr;
    if (value == nullptr) continue;
    if (value->is_string()) {
      // An empty text counts as absent, so the next name is tried.
      if (value->get_ref<const std::string&>().empty()) continue;
      if (auto kept = trusted({value->get<std::string>()}); !kept.empty()) return kept;
      continue;
    }
    if (value->is_array()) {
      std::vector<std::string> out;
      for (const auto& item : *value)
        if (item.is_string() && !item.get_ref<const std::string&>().empty())
          out.push_back(item.get<std::string>());
      if (auto kept = trusted(std::move(out)); !kept.empty()) return kept;
    }
  }
  // An empty result tells the caller to leave that address unchanged.
  return {};
}

}  // namespace

ApiUrlManager& ApiUrlManager::instance() {
  // The provider resolves the store on each _persist call, not when the manager is built.
  static ApiUrlManager manager(
      []() -> prefs::PreferencesStore& { return prefs::PreferencesStore::instance(); });
  return manager;
}

std::unique_ptr<ApiUrlManager> ApiUrlManager::create(StoreProvider store) {
  return std::unique_ptr<ApiUrlManager>(new ApiUrlManager(std::move(store)));
}

ApiUrlManager::ApiUrlManager(StoreProvider store) : _store(std::move(store)) {}

// The bool lets updateFromServerResponse stop at the first store write that throws.
bool ApiUrlManager::_persist(const std::function<void(prefs::PreferencesStore&)>& write) {
  try {
    write(_store());
    return true;
  } catch (...) {
    // Store failures never reach the caller; the in-memory values stay in force.
    return false;
  }
}

void ApiUrlManager::init(const UrlDefaults& defaults) {
  {
    std::lock_guard lock(_mutex);
    // The defaults go into memory first, so they are in force even when reading the store throws
    // before any step below.
    _activeBaseUrl = defaults.baseUrl;
    _inviteBaseUrl = defaults.inviteBaseUrl;
    _officialWebsiteUrl = defaults.officialWebsiteUrl;
  }
  _persist([&](prefs::PreferencesStore& store) {
    // Each step applies on its own, so a failure keeps what was set before it.
    if (auto active = store.getText(keys::kFailoverActiveUrl); active && !active->empty()) {
      std::lock_guard lock(_mutex);
      _activeBaseUrl = *active;
    } else {
      // Writing the default when nothing is stored means the next start reads a stored active URL.
      store.setText(keys::kFailoverActiveUrl, defaults.baseUrl);
    }
    if (auto backups = store.getTextList(keys::kFailoverBaseUrls); backups && !backups->empty()) {
      std::lock_guard lock(_mutex);
      _backupBaseUrls = *backups;
    }
    // The browser-bound addresses stored by an older version may predate the
    // https rule for addresses from answers: those are not taken.
    if (auto invite = store.getTextList(keys::kFailoverInviteUrls); invite && !invite->empty()) {
      // A stored address is taken only when it equals the default or passes the https-or-loopback
      // rule. Otherwise memory keeps the default and the stored list is left as it is.
      if (invite->front() == defaults.inviteBaseUrl || isHttpsOrLoopbackUrl(invite->front())) {
        std::lock_guard lock(_mutex);
        _inviteBaseUrl = invite->front();
      }
    } else {
      store.setTextList(keys::kFailoverInviteUrls, {defaults.inviteBaseUrl});
    }
    if (auto official = store.getTextList(keys::kFailoverOfficialUrls); official && !official->empty()) {
      if (official->front() == defaults.officialWebsiteUrl || isHttpsOrLoopbackUrl(official->front())) {
        std::lock_guard lock(_mutex);
        _officialWebsiteUrl = official->front();
      }
    } else {
      store.setTextList(keys::kFailoverOfficialUrls, {defaults.officialWebsiteUrl});
    }
    if (auto ips = store.getTextList(keys::kFailoverDirectIps); ips && !ips->empty()) {
      std::lock_guard lock(_mutex);
      _directIpUrls = *ips;
    }
  });
}

// The store is not touched, so a later init loads the stored values again.
void ApiUrlManager::resetToDefaults(const UrlDefaults& defaults) {
  std::lock_guard lock(_mutex);
  _activeBaseUrl = defaults.baseUrl;
  _backupBaseUrls.clear();
  _directIpUrls.clear();
  _inviteBaseUrl = defaults.inviteBaseUrl;
  _officialWebsiteUrl = defaults.officialWebsiteUrl;
}

std::string ApiUrlManager::activeBaseUrl() const {
  std::lock_guard lock(_mutex);
  return _activeBaseUrl;
}
std::vector<std::string> ApiUrlManager::backupBaseUrls() const {
  std::lock_guard lock(_mutex);
  return _backupBaseUrls;
}
std::vector<std::string> ApiUrlManager::directIpUrls() const {
  std::lock_guard lock(_mutex);
  return _directIpUrls;
}
// These two end up in the browser (the website, the pay and invitation
// links built on them): anything but an http(s) address reads as none, so a
// bare path or another scheme never reaches the URL opener.
std::string ApiUrlManager::inviteBaseUrl() const {
  std::lock_guard lock(_mutex);
  // The check runs on every read, so even a value set by init or an answer reaches callers as an
  // empty text unless it is a web URL.
  return isWebUrl(_inviteBaseUrl) ? _inviteBaseUrl : std::string();
}
std::string ApiUrlManager::officialWebsiteUrl() const {
  std::lock_guard lock(_mutex);
  return isWebUrl(_officialWebsiteUrl) ? _officialWebsiteUrl : std::string();
}

void ApiUrlManager::promoteUrl(const std::string& url) {
  {
    std::lock_guard lock(_mutex);
    // An empty URL or the one already active changes nothing and writes nothing to the store.
    if (url.empty() || url == _activeBaseUrl) return;
    _activeBaseUrl = url;
  }
  _persist([&](prefs::PreferencesStore& store) { store.setText(keys::kFailoverActiveUrl, url); });
}

void ApiUrlManager::updateInMemoryBaseUrls(const std::vector<std::string>& urls) {
  // An empty list is ignored, so the active URL never becomes empty through this path.
  if (urls.empty()) return;
  {
    std::lock_guard lock(_mutex);
    _backupBaseUrls = urls;
    _activeBaseUrl = urls.front();
  }
  _persist([&](prefs::PreferencesStore& store) {
    store.setText(keys::kFailoverActiveUrl, urls.front());
    store.setTextList(keys::kFailoverBaseUrls, urls);
  });
}

void ApiUrlManager::persistBaseUrls(const std::vector<std::string>& urls) {
  _persist([&](prefs::PreferencesStore& store) { store.setTextList(keys::kFailoverBaseUrls, urls); });
}

void ApiUrlManager::updateFromServerResponse(const Json& response) {
  // A decoded answer that is not an object is ignored.
  if (!response.is_object()) return;
  const Json* data = member(response, "data");
  if (data != nullptr && !data->is_object()) {
    // A null data member counts as absent, so only top-level members are read.
    if (!data->is_null()) return;  // a data member of another kind ends the update
    data = nullptr;
  }
  // The order is base URLs, direct IPs, invite, then website. Each list goes into memory before
  // its store write, and a failed write ends the update, so later lists are not even taken into
  // memory.
  if (auto list = pickList(response, data, {"base_url", "base_urls"}); !list.empty()) {
    {
      std::lock_guard lock(_mutex);
      _backupBaseUrls = list;
    }
    if (!_persist([&](prefs::PreferencesStore& store) { store.setTextList(keys::kFailoverBaseUrls, list); }))
      return;
  }
  if (auto list = pickList(response, data, {"ip_list"}); !list.empty()) {
    {
      std::lock_guard lock(_mutex);
      _directIpUrls = list;
    }
    if (!_persist([&](prefs::PreferencesStore& store) { store.setTextList(keys::kFailoverDirectIps, list); }))
      return;
  }
  if (auto list = pickList(response, data, {"invite_base_url", "invite_base_urls"}); !list.empty()) {
    {
      std::lock_guard lock(_mutex);
      // Only the first invite address is used in memory, while the whole list is persisted.
      _inviteBaseUrl = list.front();
    }
    if (!_persist(
            [&](prefs::PreferencesStore& store) { store.setTextList(keys::kFailoverInviteUrls, list); }))
      return;
  }
  if (auto list = pickList(response, data, {"official_website_url", "official_website_urls"});
      !list.empty()) {
    {
      std::lock_guard lock(_mutex);
      _officialWebsiteUrl = list.front();
    }
    _persist([&](prefs::PreferencesStore& store) { store.setTextList(keys::kFailoverOfficialUrls, list); });
  }
}

void ApiUrlManager::setRescueSources(std::vector<std::string> sources) {
  std::lock_guard lock(_mutex);
  _rescueSources = std::move(sources);
}

std::vector<std::string> ApiUrlManager::rescueSources() const {
  std::lock_guard lock(_mutex);
  return _rescueSources;
}

ApiUrlManager::RescueParse ApiUrlManager::parseRescueBody(std::string_view body) {
  RescueParse result;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = body.find('\n', start);
    const std::string line =
        trim(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    ++result.totalLines;
    // The file's own rule (a line that begins with "http://" or "https://",
    // as written), and then the rule for every address from outside.
    const bool web = line.rfind("http://", 0) == 0 || line.rfind("https://", 0) == 0;
    // A line must pass both checks, so a plain http line is kept only when it also passes the
    // https-or-loopback rule.
    if (web && isHttpsOrLoopbackUrl(line)) result.urls.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return result;
}

QCoro::Task<std::vector<std::string>> ApiUrlManager::rescueFromCDN() {
  // The sources are copied under the lock, so the mutex is not held across the awaits below.
  const std::vector<std::string> sources = rescueSources();
  for (const std::string& source : sources) {
    try {
      HttpOptions options;
      // Each source gets its own 15-second limit, so a full failed pass takes up to 15 s per
      // source.
      options.timeout = std::chrono::seconds(15);
      options.headers = {{"cache-control", "no-cache"}};
      const HttpResponse response = co_await httpSend("GET", source, {}, options);
      // A status other than 200 moves on to the next source, without parsing the body.
      if (response.statusCode != 200) {
        logWarn("cdn.rescue.http_error", Json{{"source", source}, {"status", response.statusCode}});
        continue;
      }
      // The throw is caught below, logged as cdn.rescue.exception, and the next source is tried.
      if (!isValidUtf8(response.body)) throw ApiError("rescue file is not valid UTF-8");
      if (trim(response.body).empty()) {
        logWarn("cdn.rescue.empty_body", Json{{"source", source}});
        continue;
      }
      RescueParse parsed = parseRescueBody(response.body);
      std::string preview = response.body;
      // The preview is cut by code points, not bytes, so a multibyte character is never split.
      // Longer bodies keep 300 code points plus the ellipsis.
      if (codePointLength(preview) > 300) preview = codePointSubstr(preview, 0, 300) + "…";
      logInfo("cdn.rescue.parsed", Json{{"source", source},
                                        {"total_lines", parsed.totalLines},
                                        {"valid_urls", parsed.urls.size()},
                                        {"urls", parsed.urls},
                                        {"raw_preview", preview}});
      // The first source that yields at least one accepted URL wins. A source whose lines are all
      // refused falls through to the next one.
      if (!parsed.urls.empty()) co_return parsed.urls;
    } catch (const std::exception& e) {
      logWarn("cdn.rescue.exception", Json{{"source", source}, {"error", std::string(e.what())}});
    }
  }
  co_return std::vector<std::string>{};
}

bool ApiUrlManager::isTransportErrorText(std::string_view text) {
  const std::string lower = toLowerAscii(text);
  for (auto marker : kTransportMarkers)
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

bool ApiUrlManager::isTransportError(const std::exception& error) {
  // Where a failure came from decides when it is known; the words of a
  // message only for failures that do not say.
  if (dynamic_cast<const TransportFailure*>(&error) != nullptr) return true;
  if (dynamic_cast<const AnswerRefused*>(&error) != nullptr) return false;
  return isTransportErrorText(error.what());
}

bool ApiUrlManager::isTransportError(std::exception_ptr error) {
  try {
    // A null pointer and any exception not derived from std::exception both end in false.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isTransportError(e);
  } catch (...) {
  }
  return false;
}

}  // namespace miraxo::api
