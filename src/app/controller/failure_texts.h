#pragma once
// The one mapping from a failure and the operation that failed to the text
// the user sees, the account checks that block a connect, and the matching
// helpers they share.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/app_l10n.h"
#include "common/json_read.h"

namespace miraxo::controller {

enum class UserFacingOperation {
  configLoad,
  bootstrap,
  statusLoad,
  connect,
  disconnect,
  regionSync,
  login,
  registration,  // "register" is a keyword
  cancelConnect,
  heartbeat,
  changePassword,
  clearLogs,
  probeExitIp,
};

// What the connect flow does after a failed attempt depends only on the
// failure's kind (its fallbacks are matched on it).
enum class ConnectFailureKind {
  configNotReady,    // the configuration is still loading: nothing to fall back to
  noUsableNode,      // the backend had no node for the region (or never answered)
  hysteria2Blocked,  // UDP or the Hysteria2 connectivity check failed
  other,
};
ConnectFailureKind classifyConnectFailure(const std::exception_ptr& failure);

// The text form of a failure: its message; "unknown_error" for a failure
// without one.
std::string failureText(const std::exception_ptr& failure);
std::string failureText(const std::exception& failure);

std::string friendlyUserErrorMessage(const std::exception_ptr& failure, const AppL10n& l10n,
                                     UserFacingOperation operation, bool tunModeEnabled = false);
std::string friendlyConnectFailureMessage(const std::exception_ptr& failure, const AppL10n& l10n,
                                          bool tunModeEnabled);

bool looksLikeLoginRequired(std::string_view lowerText);
bool looksLikeForbiddenStatus(std::string_view lowerText);
bool isUserForbidden(std::string_view userStatus);
bool isExpiredStatus(std::string_view status);
bool isMembershipExpired(const std::optional<TimePoint>& validUntil,
                         const std::optional<TimePoint>& serverTime);

}  // namespace miraxo::controller
