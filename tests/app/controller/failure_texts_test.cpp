/*
 * Checks the functions that turn connect and operation failures into user-facing English texts,
 * plus the small account-status checks. Most inputs are plain texts wrapped as StateError inside
 * an exception pointer; a few are typed failures that the mapping must recognise by type. Each
 * expected value is read from the same language catalog the code uses, so a case fails when a
 * different catalog entry is picked. The connect mapping is tested as an ordered rule list in
 * which the TUN flag changes some outcomes, and classifyConnectFailure is tested apart as the one
 * classifier the fallback paths use.
 */
#include "app/controller/failure_texts.h"

#include <gtest/gtest.h>

#include "app/controller/controller_errors.h"
#include "common/iso_time.h"

namespace miraxo::controller {
namespace {

// All expectations come from this one English catalog, so the tests pin which entry is chosen, not
// the wording of any entry.
const AppL10n& en() {
  return AppL10n::of(AppLanguage::en);
}

// Wraps a text as a StateError inside an exception pointer, the form the message and classifier
// functions take, so a raw text can be tested without a typed failure.
std::exception_ptr stateError(const std::string& text) {
  return std::make_exception_ptr(StateError(text));
}

// One table row: the failure text, whether TUN mode is on, and the exact message expected for that
// pair.
struct ConnectCase {
  std::string text;
  bool tun;
  std::string expected;
};

// Row order follows rule priority: "tun_start_failed: permission denied" carries both a TUN-start
// marker and a permission marker, and with TUN on it gets the admin-rights text, so the permission
// rule is checked first. The same texts with TUN off ("Access is denied", "tun device busy") fall
// through to try-later, so those rules apply only under TUN. The port rows show the match ignores
// case and that everything after "port_occupied_by=" is passed on, semicolons and all; without
// that marker the no-argument message is used.
TEST(ConnectFailureText, FirstMatchingRuleWins) {
  const auto& l = en();
  const std::vector<ConnectCase> cases = {
      {"login_required", true, std::string(l.noticePleaseLoginMsg())},
      {"HTTP 401: Not Logged In", false, std::string(l.noticePleaseLoginMsg())},
      {"璇峰厛鐧诲綍", false, std::string(l.noticePleaseLoginMsg())},
      {"missing access_token", false, std::string(l.noticePleaseLoginMsg())},
      {"runtime_config_not_ready", true, std::string(l.runtimeConfigNotReady())},
      {"connect_node_request_retry_exhausted:8:2", false, std::string(l.errRegionNoAvailableNode())},
      {"connect_node_timeout_retry_exhausted:10:0", true, std::string(l.errConnectTimeoutRetryExhausted())},
      {" Banned ", false, std::string(l.errConnectTryLater())},  // not trimmed: the whole text must match
      {"banned", false, std::string(l.noticeForbiddenMsg())},
      {"wintun.dll not found", false, std::string(l.errTunComponentMissing())},
      {"tun_service_not_installed", true, std::string(l.noticeAutoSwitchProxyMsg())},
      {"Access is denied", true, std::string(l.errTunNeedAdmin())},
      {"Access is denied", false, std::string(l.errConnectTryLater())},
      {"tun device busy", true, std::string(l.errTunRestartApp())},
      {"tun device busy", false, std::string(l.errConnectTryLater())},
      // The library's own TUN failures: a refused permission asks for
      // administrator rights although the text also names the TUN start.
      {"tun_start_failed: permission denied", true, std::string(l.errTunNeedAdmin())},
      {"tun_start_failed: start_process: permission denied", true, std::string(l.errTunNeedAdmin())},
      {"permission denied: authorisation was refused or cancelled", true, std::string(l.errTunNeedAdmin())},
      {"tun_start_failed: the proxy core did not answer within its start time; ", true,
       std::string(l.errTunRestartApp())},
      {"tun_start_failed: caller_not_allowed", true, std::string(l.errTunRestartApp())},
      {"heartbeat rejected", false, std::string(l.errHeartbeatCheckFailed())},
      {"proxy_connectivity_check_failed", false, std::string(l.errConnectUdpMayBlocked())},
      {"Socket closed", false, std::string(l.errConnectCheckNetwork())},
      {"request timed out", false, std::string(l.errConnectCheckNetwork())},
      {"something odd", false, std::string(l.errConnectTryLater())},
      {"local proxy address 127.0.0.1:7890 is unavailable; port_occupied_by=foo.exe(42)", false,
       l.errPortOccupied("foo.exe(42)")},
      {"Local Proxy Address is unavailable; PORT_OCCUPIED_BY=a.exe(1);b.exe(2)", false,
       l.errPortOccupied("a.exe(1);b.exe(2)")},
      {"local proxy address is unavailable", false, l.errPortOccupied()},
  };
  // The text and the flag are streamed into the failure message because many rows share one
  // expected text, and the row must be identifiable.
  for (const auto& c : cases) {
    EXPECT_EQ(friendlyConnectFailureMessage(stateError(c.text), l, c.tun), c.expected)
        << c.text << " tun=" << c.tun;
  }
}

// A typed region failure maps to one message whether or not it names a region. The what() texts
// join the numbers with colons and leave out the third argument: (8, 2, "x") gives
// "connect_node_request_retry_exhausted:8:2", the same string the table above feeds in as plain
// text.
TEST(ConnectFailureText, OwnFailureKindsMapByType) {
  const auto& l = en();
  EXPECT_EQ(friendlyConnectFailureMessage(std::make_exception_ptr(RegionNoAvailableNode(std::string("JP"))),
                                          l, true),
            l.errRegionNoAvailableNode());
  EXPECT_EQ(
      friendlyConnectFailureMessage(std::make_exception_ptr(RegionNoAvailableNode(std::nullopt)), l, false),
      l.errRegionNoAvailableNode());
  EXPECT_EQ(RegionNoAvailableNode(std::string("JP")).what(), std::string("region_no_available_node:JP"));
  EXPECT_EQ(RegionNoAvailableNode(std::nullopt).what(), std::string("region_no_available_node"));
  EXPECT_EQ(ConnectNodeRequestRetryExhausted(8, 2, "x").what(),
            std::string("connect_node_request_retry_exhausted:8:2"));
  EXPECT_EQ(ConnectNodeTimeoutRetryExhausted(10, 0, "x").what(),
            std::string("connect_node_timeout_retry_exhausted:10:0"));
}

// The login and configuration markers win over the operation: "please login" during a disconnect
// still asks the user to log in. Any other failure gets the operation's own message; connect with
// the TUN flag set switches to the restart text. Registration alone shows the failure text as it
// is, and falls back to its generic message when that text is blank or the thrown value is a plain
// int.
TEST(UserErrorText, LoginAndConfigFirstThenTheOperation) {
  const auto& l = en();
  const auto plain = stateError("boom");
  EXPECT_EQ(friendlyUserErrorMessage(stateError("please login"), l, UserFacingOperation::disconnect),
            l.noticePleaseLoginMsg());
  EXPECT_EQ(friendlyUserErrorMessage(stateError("runtime_config_not_ready"), l, UserFacingOperation::login),
            l.runtimeConfigNotReady());
  const std::vector<std::pair<UserFacingOperation, std::string_view>> ops = {
      {UserFacingOperation::configLoad, l.errConfigLoad()},
      {UserFacingOperation::bootstrap, l.errBootstrap()},
      {UserFacingOperation::statusLoad, l.errStatusLoad()},
      {UserFacingOperation::disconnect, l.errDisconnect()},
      {UserFacingOperation::regionSync, l.errRegionSync()},
      {UserFacingOperation::login, l.errLogin()},
      {UserFacingOperation::cancelConnect, l.errCancelConnect()},
      {UserFacingOperation::heartbeat, l.errHeartbeatCheckFailed()},
      {UserFacingOperation::changePassword, l.errChangePassword()},
      {UserFacingOperation::clearLogs, l.errClearLogs()},
      {UserFacingOperation::probeExitIp, l.errProbeExitIp()},
      {UserFacingOperation::connect, l.errConnectTryLater()},
  };
  // Every operation gets the same neutral "boom" failure, so only the operation decides which text
  // comes back.
  for (const auto& [op, text] : ops) EXPECT_EQ(friendlyUserErrorMessage(plain, l, op), text);
  EXPECT_EQ(friendlyUserErrorMessage(stateError("tun broke"), l, UserFacingOperation::connect, true),
            l.errTunRestartApp());
  // Registration shows the backend's refusal as it stands.
  EXPECT_EQ(friendlyUserErrorMessage(stateError("用户名已存在"), l, UserFacingOperation::registration),
            "用户名已存在");
  EXPECT_EQ(friendlyUserErrorMessage(stateError("  "), l, UserFacingOperation::registration),
            l.errRegister());
  EXPECT_EQ(friendlyUserErrorMessage(std::make_exception_ptr(42), l, UserFacingOperation::registration),
            l.errRegister());
}

// isUserForbidden trims and ignores case but needs a whole match: " Banned " counts, "banned user"
// does not, and the status "0" counts while "1" does not. isMembershipExpired treats an expiry
// equal to now as expired, is false one second later, and is false whenever either time is
// missing.
TEST(AccountChecks, ForbiddenAndExpired) {
  EXPECT_TRUE(isUserForbidden(" Banned "));
  EXPECT_FALSE(isUserForbidden("banned user"));
  EXPECT_TRUE(isUserForbidden("0"));
  EXPECT_FALSE(isUserForbidden("1"));
  EXPECT_TRUE(isExpiredStatus(" Expired "));
  EXPECT_TRUE(isExpiredStatus("已过期"));
  EXPECT_FALSE(isExpiredStatus("active"));

  // The fixed ISO text is expected to parse; t then serves as both the expiry and the current
  // time.
  const TimePoint t = *parseIsoLocal("2025-03-01T12:00:00");
  EXPECT_TRUE(isMembershipExpired(t, t));
  EXPECT_TRUE(isMembershipExpired(t - std::chrono::seconds(1), t));
  EXPECT_FALSE(isMembershipExpired(t + std::chrono::seconds(1), t));
  EXPECT_FALSE(isMembershipExpired(std::nullopt, t));
  EXPECT_FALSE(isMembershipExpired(t, std::nullopt));
}

// Text markers for UDP trouble match in any case and inside longer texts, such as "udp not
// supported here". The configuration marker outranks them even in the same text. noUsableNode
// comes only from the typed region and request-retry failures, while the typed timeout exhaustion
// stays other.
TEST(ConnectFailureKinds, OneClassifierForTheFallbacks) {
  struct Case {
    std::exception_ptr failure;
    ConnectFailureKind kind;
  };
  const std::vector<Case> cases = {
      {stateError("UDP_BLOCKED"), ConnectFailureKind::hysteria2Blocked},
      {stateError("proxy_connectivity_check_failed"), ConnectFailureKind::hysteria2Blocked},
      {stateError("udp not supported here"), ConnectFailureKind::hysteria2Blocked},
      {stateError("timeout"), ConnectFailureKind::other},
      {stateError("tun_service_not_installed"), ConnectFailureKind::other},
      // A configuration still loading wins over every other marker.
      {stateError("udp_blocked: runtime_config_not_ready"), ConnectFailureKind::configNotReady},
      {std::make_exception_ptr(RegionNoAvailableNode(std::string("JP"))), ConnectFailureKind::noUsableNode},
      {std::make_exception_ptr(ConnectNodeRequestRetryExhausted(8, 2, "socket")),
       ConnectFailureKind::noUsableNode},
      // Only the request's own failure kinds count, not a text that looks alike.
      {stateError("region_no_available_node:JP"), ConnectFailureKind::other},
      {std::make_exception_ptr(ConnectNodeTimeoutRetryExhausted(10, 0, "timeout")),
       ConnectFailureKind::other},
  };
  for (const auto& c : cases) {
    // failureText names the input when a row fails, since an exception pointer prints nothing by
    // itself.
    EXPECT_EQ(classifyConnectFailure(c.failure), c.kind) << failureText(c.failure);
  }
}

}  // namespace
}  // namespace miraxo::controller
