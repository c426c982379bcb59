#pragma once

#include <optional>
#include <string>
#include <string_view>

// Names of every value kept in the preferences store. Prefixes tell the
// owner: ui_ for the user's choices, api_ for cached backend data and the
// device identity, failover_ for base URL lists, lucky_ for the reward page.
namespace miraxo::prefs::keys {

// The user's choices (connection controller).
inline constexpr std::string_view kUiNetworkMode = "ui_network_mode";                 // text
inline constexpr std::string_view kUiSelectedRegionCode = "ui_selected_region_code";  // text
inline constexpr std::string_view kUiAutoConnectEnabled = "ui_auto_connect_enabled";  // bool
inline constexpr std::string_view kUiTunModeEnabled = "ui_tun_mode_enabled";          // bool
inline constexpr std::string_view kUiLanguage = "ui_language";                        // text
inline constexpr std::string_view kUiSelectedProtocol = "ui_selected_protocol";       // text
inline constexpr std::string_view kUiDevModeUnlocked = "ui_dev_mode_unlocked";        // bool
inline constexpr std::string_view kUiReadBlogIds = "ui_read_blog_ids";                // list

// Cached backend data and device identity (API client).
inline constexpr std::string_view kApiAuthSession = "api_auth_session";           // text (JSON)
inline constexpr std::string_view kApiDeviceId = "api_device_id";                 // text
inline constexpr std::string_view kApiRegions = "api_regions";                    // text (JSON)
inline constexpr std::string_view kApiRegionsSyncedAt = "api_regions_synced_at";  // text (time)
inline constexpr std::string_view kApiBlogs = "api_blogs";                        // text (JSON)
inline constexpr std::string_view kApiBlogsSyncedAt = "api_blogs_synced_at";      // text (time)
inline constexpr std::string_view kLuckyStatsCache = "lucky_stats_cache";         // text (JSON)

// Base URL lists (URL manager).
inline constexpr std::string_view kFailoverActiveUrl = "failover_active_url";        // text
inline constexpr std::string_view kFailoverBaseUrls = "failover_base_urls";          // list
inline constexpr std::string_view kFailoverDirectIps = "failover_direct_ips";        // list
inline constexpr std::string_view kFailoverInviteUrls = "failover_invite_urls";      // list
inline constexpr std::string_view kFailoverOfficialUrls = "failover_official_urls";  // list

// Account-scoped keys: the base name, "." and the support scope. The bare base
// names are older unscoped keys, only read as a fallback and never written.
inline constexpr std::string_view kApiSupportMessages = "api_support_messages";  // text (JSON)
inline constexpr std::string_view kApiSupportMessagesSyncedAt =
    "api_support_messages_synced_at";  // text (time)
inline constexpr std::string_view kApiSupportMessagesHasMore = "api_support_messages_has_more";  // bool

// "lucky_draw_date_" + draw scope: the local date of the last draw.
inline constexpr std::string_view kLuckyDrawDatePrefix = "lucky_draw_date_";  // text

// Scope of the support chat keys: the uid, or the user name when the uid is
// blank; trimmed, lower-cased, every run of characters other than a-z, 0-9,
// '.', '_' and '-' folded to one '_'; "unknown" when nothing is left.
std::string supportScope(std::string_view uid, std::string_view userName);

// Scope of the draw date: the uid when signed in and the uid is not empty
// (taken as it is), else the user name; "guest" without a session.
struct DrawIdentity {
  std::string uid;
  std::string userName;
};
std::string drawScope(const std::optional<DrawIdentity>& session);

// base + "." + scope, e.g. scopedKey(kApiSupportMessages, supportScope(...)).
std::string scopedKey(std::string_view base, std::string_view scope);
std::string luckyDrawDateKey(std::string_view drawScope);

}  // namespace miraxo::prefs::keys
