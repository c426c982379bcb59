/*
 * Turns a failure, caught as an exception, into either a kind that the connect flow acts on or a
 * localized text for the user, and supplies the account-status checks that end a session. Nearly
 * every decision reads the failure's message, lowered to ASCII lower case, and looks for known
 * substrings or exact words. Only the node-related kinds are recognised by exception type. In each
 * entry point the first rule that matches wins, so changing the order of the checks changes which
 * text a user sees.
 */
#include "app/controller/failure_texts.h"

#include <array>
#include <regex>

#include "app/controller/controller_errors.h"
#include "common/text.h"

namespace miraxo::controller {
namespace {

// Substring search, so the first needle found anywhere in the text decides. An empty needle list
// returns false.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// An empty failure, or one without a message, becomes "unknown_error" before lowering, so matching
// never sees an empty string from a null pointer.
std::string lowerText(const std::exception_ptr& failure) {
  return toLowerAscii(failureText(failure));
}

// Tests the dynamic type by rethrowing and catching as T, which also matches subclasses of T. A
// null pointer is never of any kind.
template <typename T>
bool isKind(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const T&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The node request's own failures (a region without a usable node, or every
// request failing).
bool isNoUsableNode(const std::exception_ptr& failure) {
  return isKind<RegionNoAvailableNode>(failure) || isKind<ConnectNodeRequestRetryExhausted>(failure);
}

}  // namespace

ConnectFailureKind classifyConnectFailure(const std::exception_ptr& failure) {
  // The not-ready text is checked before the exception type, so a node failure whose message
  // mentions it is still classed as configNotReady.
  const std::string text = lowerText(failure);
  if (text.find("runtime_config_not_ready") != std::string::npos) return ConnectFailureKind::configNotReady;
  if (isNoUsableNode(failure)) return ConnectFailureKind::noUsableNode;
  // Any of these three substrings counts as Hysteria2 being blocked. The first one also covers the
  // longer "proxy_connectivity_check_failed".
  if (containsAny(text, {"proxy_connectivity_check", "udp_blocked", "udp not supported"}))
    return ConnectFailureKind::hysteria2Blocked;
  return ConnectFailureKind::other;
}

std::string failureText(const std::exception& failure) {
  return failure.what();
}

std::string failureText(const std::exception_ptr& failure) {
  // A null pointer gives the same text as a non-std exception, so callers cannot tell the two
  // apart.
  if (!failure) return "unknown_error";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown_error";
  }
}

bool looksLikeLoginRequired(std::string_view lowerText) {
  // The two garbled texts are the Chinese "please log in first" read in a
  // legacy code page; older cores and backends send them that way.
  return containsAny(lowerText, {"login_required", "please login", "login before connecting", "not logged in",
                                 "未登录", "未登入", "璇峰厛鐧诲綍", "璜嬪厛鐧婚寗", "access_token"});
}

// Exact equality with the whole lowered text, with no substring search and no trimming here.
// "banned" matches but "user banned" does not. isUserForbidden is the caller that trims first.
bool looksLikeForbiddenStatus(std::string_view lowerText) {
  static constexpr std::array<std::string_view, 7> kForbidden = {"0",   "disabled",  "inactive", "banned",
                                                                 "ban", "forbidden", "blocked"};
  for (auto word : kForbidden) {
    if (lowerText == word) return true;
  }
  return false;
}

bool isUserForbidden(std::string_view userStatus) {
  // Trims and lowers before the exact match, so " Disabled " counts as forbidden.
  return looksLikeForbiddenStatus(toLowerAscii(trim(userStatus)));
}

bool isExpiredStatus(std::string_view status) {
  // Same exact-word rule as for forbidden statuses, applied to the trimmed, lowered status.
  const std::string text = toLowerAscii(trim(status));
  static constexpr std::array<std::string_view, 6> kExpired = {"2",       "expired",    "expire",
                                                               "overdue", "expired_at", "已过期"};
  for (auto word : kExpired) {
    if (text == word) return true;
  }
  return false;
}

bool isMembershipExpired(const std::optional<TimePoint>& validUntil,
                         const std::optional<TimePoint>& serverTime) {
  if (!validUntil || !serverTime) return false;
  // Equal times count as expired: only a validity end strictly after the server time passes. If
  // either time is missing, nothing is decided here and the result is false.
  return !(*validUntil > *serverTime);
}

std::string friendlyConnectFailureMessage(const std::exception_ptr& failure, const AppL10n& l10n,
                                          bool tunModeEnabled) {
  // Node failures are matched by type before any text check, so their message never reaches the
  // rules below.
  if (isNoUsableNode(failure)) return std::string(l10n.errRegionNoAvailableNode());
  // The original text is kept because the port-owner regex extracts from it, which preserves the
  // owner's case.
  const std::string original = failureText(failure);
  const std::string text = toLowerAscii(original);
  if (looksLikeLoginRequired(text)) return std::string(l10n.noticePleaseLoginMsg());
  if (containsAny(text, {"runtime_config_not_ready"})) return std::string(l10n.runtimeConfigNotReady());
  if (containsAny(text, {"connect_node_request_retry_exhausted"}))
    return std::string(l10n.errRegionNoAvailableNode());
  if (containsAny(text, {"connect_node_timeout_retry_exhausted"})) {
    return std::string(l10n.errConnectTimeoutRetryExhausted());
  }
  // Only a message that is exactly one of the status words, such as "0" or "blocked", gives the
  // forbidden notice.
  if (looksLikeForbiddenStatus(text)) return std::string(l10n.noticeForbiddenMsg());
  if (containsAny(text, {"tun_enabled_but_wintun_missing", "wintun.dll"})) {
    return std::string(l10n.errTunComponentMissing());
  }
  if (containsAny(text, {"tun_service_unavailable", "tun_service_not_installed"})) {
    return std::string(l10n.noticeAutoSwitchProxyMsg());
  }
  // Permission words only mean "needs administrator" in TUN mode. This check comes before the bare
  // "tun" match so the admin text wins when both apply.
  if (tunModeEnabled &&
      containsAny(text, {"access is denied", "permission denied", "elevat", "administrator", "admin"})) {
    return std::string(l10n.errTunNeedAdmin());
  }
  if (tunModeEnabled && containsAny(text, {"tun"})) return std::string(l10n.errTunRestartApp());
  if (containsAny(text, {"local proxy address"}) && containsAny(text, {"is unavailable"})) {
    // The key is matched case-insensitively and the capture runs to the end of the message across
    // semicolons. For "...is unavailable port_occupied_by=a.exe;b.exe" the owner shown is
    // "a.exe;b.exe".
    static const std::regex kPortOwner("port_occupied_by=([^;]+(?:;[^;]+)*)", std::regex::icase);
    std::smatch match;
    if (std::regex_search(original, match, kPortOwner)) {
      const std::string owner = trim(match[1].str());
      // A key with only blank text after it falls back to the message that has no owner.
      if (!owner.empty()) return l10n.errPortOccupied(owner);
    }
    return l10n.errPortOccupied();
  }
  if (containsAny(text, {"heartbeat"})) return std::string(l10n.errHeartbeatCheckFailed());
  if (containsAny(text, {"proxy_connectivity_check_failed"}))
    return std::string(l10n.errConnectUdpMayBlocked());
  // These generic network words come last, so heartbeat and UDP-check texts that contain "timeout"
  // still get their own messages.
  if (containsAny(text, {"network", "socket", "timeout", "timed out"})) {
    return std::string(l10n.errConnectCheckNetwork());
  }
  return std::string(l10n.errConnectTryLater());
}

std::string friendlyUserErrorMessage(const std::exception_ptr& failure, const AppL10n& l10n,
                                     UserFacingOperation operation, bool tunModeEnabled) {
  const std::string text = lowerText(failure);
  // Login-required and not-ready texts take priority over every operation's own message.
  if (looksLikeLoginRequired(text)) return std::string(l10n.noticePleaseLoginMsg());
  if (text.find("runtime_config_not_ready") != std::string::npos)
    return std::string(l10n.runtimeConfigNotReady());
  switch (operation) {
    case UserFacingOperation::configLoad:
      return std::string(l10n.errConfigLoad());
    case UserFacingOperation::bootstrap:
      return std::string(l10n.errBootstrap());
    case UserFacingOperation::statusLoad:
      return std::string(l10n.errStatusLoad());
    case UserFacingOperation::connect:
      return friendlyConnectFailureMessage(failure, l10n, tunModeEnabled);
    case UserFacingOperation::disconnect:
      return std::string(l10n.errDisconnect());
    case UserFacingOperation::regionSync:
      return std::string(l10n.errRegionSync());
    case UserFacingOperation::login:
      return std::string(l10n.errLogin());
    case UserFacingOperation::registration: {
      // The backend's refusal text is shown as it stands.
      const std::string own = failureText(failure);
      bool carriesMessage = false;
      try {
        // Only std::runtime_error and its subclasses count as carrying a backend message. Other
        // exception types, and a null pointer, always get the generic registration text.
        if (failure) std::rethrow_exception(failure);
      } catch (const std::runtime_error&) {
        carriesMessage = true;
      } catch (...) {
      }
      if (carriesMessage && !trim(own).empty()) return own;
      return std::string(l10n.errRegister());
    }
    case UserFacingOperation::cancelConnect:
      return std::string(l10n.errCancelConnect());
    case UserFacingOperation::heartbeat:
      return std::string(l10n.errHeartbeatCheckFailed());
    case UserFacingOperation::changePassword:
      return std::string(l10n.errChangePassword());
    case UserFacingOperation::clearLogs:
      return std::string(l10n.errClearLogs());
    case UserFacingOperation::probeExitIp:
      return std::string(l10n.errProbeExitIp());
  }
  // Reached only for a value outside the listed enumerators.
  return std::string(l10n.errConnectTryLater());
}

}  // namespace miraxo::controller
