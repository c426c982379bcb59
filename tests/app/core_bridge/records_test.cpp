/*
 * Checks the readers that turn JSON answers from the core library into status, guardian, URL-test,
 * exit-IP, rescue, connection-log and TUN-service records, along with the runtime-log line parser
 * and the shared heartbeat buffer. Each test builds JSON text or values, passes them to a fromJson
 * or parse function, and then compares fields or expects CoreFormatError. A key that is absent or
 * null falls back to a default, while a key that is present with the wrong type is a format error.
 * Any timestamp fallback uses the fixed kNow, so results never depend on the real clock.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/core_bridge/connection_log.h"
#include "app/core_bridge/core_status.h"
#include "app/core_bridge/runtime_log_reader.h"
#include "app/core_bridge/tun_service.h"
#include "common/iso_time.h"

using namespace miraxo::core;

namespace {

// Parsing happens here with Json::parse, so a malformed literal in a test throws before the reader
// under test runs.
Json j(const char* text) {
  return Json::parse(text);
}

// The fixed reference time handed to readers that need a fallback timestamp. Expected fallbacks
// are written as formatIsoLocal(kNow), so they match on any machine.
const TimePoint kNow = *miraxo::parseIsoLocal("2025-03-01T12:00:00");

// `{"a":` nested `depth` times around 1: printing or copying it recurses
// once per level.
std::string nested(std::size_t depth) {
  // For example, nested(2) gives {"a":{"a":1}}: depth opening pieces, the 1, then the same number
  // of closing braces.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

TEST(CoreStatusRecords, VpnStatusIsStrictAboutTypesAndLenientAboutAbsence) {
  // An empty object must equal idle() field for field, and idle() gives core a non-empty default
  // name.
  const VpnStatus defaults = VpnStatus::fromJson(j("{}"));
  EXPECT_EQ(defaults, VpnStatus::idle());
  EXPECT_EQ(defaults.core, "MiraxoCore");

  // JSON null is treated the same as an absent key for the flag and for both string fields.
  const VpnStatus nulls = VpnStatus::fromJson(j(R"({"running":null,"core":null,"error":null})"));
  EXPECT_EQ(nulls, VpnStatus::idle());

  const VpnStatus full = VpnStatus::fromJson(j(
      R"({"running":true,"core":"C","active_profile":"p","runtime_config":"r","log_dir":"l","exit_ip":"1.2.3.4","error":"e"})"));
  EXPECT_TRUE(full.running);
  EXPECT_EQ(full.core, "C");
  EXPECT_EQ(full.activeProfile, "p");
  EXPECT_EQ(full.runtimeConfig, "r");
  EXPECT_EQ(full.logDir, "l");
  EXPECT_EQ(full.exitIp, "1.2.3.4");
  EXPECT_EQ(full.error, "e");
  // The writer gives the reader's keys back, in the library's order.
  EXPECT_EQ(VpnStatus::fromJson(full.toJson()), full);
  // The whole dump is compared, so any change to key order fails here. So does writing an empty
  // error as "" instead of null.
  EXPECT_EQ(VpnStatus::idle().toJson().dump(),
            R"({"running":false,"core":"MiraxoCore","active_profile":"","runtime_config":"","log_dir":"",)"
            R"("exit_ip":"","error":null})");

  // Flags are true only for JSON true.
  for (const char* text : {R"({"running":"true"})", R"({"running":1})", R"({"running":{}})"}) {
    // Unlike the string fields, a wrong-typed flag does not throw. It just reads as false.
    EXPECT_FALSE(VpnStatus::fromJson(j(text)).running) << text;
  }
  for (const char* text : {R"({"core":1})", R"({"error":false})", R"({"exit_ip":[]})", "[]", "\"x\""}) {
    // A string field holding a number, bool or array throws, and so does a top level that is an
    // array or a string.
    EXPECT_THROW(VpnStatus::fromJson(j(text)), CoreFormatError) << text;
  }
}

TEST(CoreStatusRecords, GuardianNumbersTruncateTowardZeroAndRejectOtherTypes) {
  const GuardianStatus g = GuardianStatus::fromJson(j(
      R"({"consecutive_failures":2.9,"health_probe_failures":-2.9,"needs_full_reconnect":true,"last_error_code":"x"})"));
  // Fractions truncate toward zero: 2.9 gives 2 and -2.9 gives -2. The absent keys take the
  // defaults 5 and "disconnected", and triggerSource stays an empty optional.
  EXPECT_EQ(g.consecutiveFailures, 2);
  EXPECT_EQ(g.healthProbeFailures, -2);
  EXPECT_EQ(g.maxRetries, 5);
  EXPECT_EQ(g.state, "disconnected");
  EXPECT_TRUE(g.needsFullReconnect);
  EXPECT_EQ(g.lastErrorCode, "x");
  EXPECT_FALSE(g.triggerSource);
  // 1e300 clamps to INT64_MAX instead of overflowing the conversion.
  EXPECT_EQ(GuardianStatus::fromJson(j(R"({"max_retries":1e300})")).maxRetries, INT64_MAX);

  // Numeric fields reject strings and bools, and the string field state rejects a number.
  for (const char* text : {R"({"max_retries":"3"})", R"({"consecutive_failures":true})", R"({"state":5})"}) {
    EXPECT_THROW(GuardianStatus::fromJson(j(text)), CoreFormatError) << text;
  }
}

// The edges of the 64-bit range. NaN and the infinities cannot come from
// JSON text (the parser refuses them), so those rows are built as values.
TEST(CoreStatusRecords, NumbersAtTheEdgeOf64BitsClampOrFail) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Json value;
    std::optional<std::int64_t> expected;  // none: the reading fails
  };
  // 2^63 is one past INT64_MAX, so it clamps. The next double below it is exact and is kept. Both
  // integer maxima read as INT64_MAX, and -2^63 is INT64_MIN exactly. Infinities clamp to their
  // sign's bound. NaN has no bound to clamp to, so it is the only failing row. -0.9 truncates to
  // 0.
  const std::vector<Case> cases = {
      {"2^63 as a float", Json(9223372036854775808.0), INT64_MAX},
      {"largest float below 2^63", Json(9223372036854774784.0), 9223372036854774784},
      {"above 2^63", Json(1.8446744073709552e19), INT64_MAX},
      {"max unsigned", j("18446744073709551615"), INT64_MAX},
      {"max integer", j("9223372036854775807"), INT64_MAX},
      {"-2^63 as a float", Json(-9223372036854775808.0), INT64_MIN},
      {"below -2^63", Json(-1e19), INT64_MIN},
      {"+infinity", Json(inf), INT64_MAX},
      {"-infinity", Json(-inf), INT64_MIN},
      {"NaN", Json(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {"-0.9", Json(-0.9), 0},
  };
  for (const auto& c : cases) {
    Json answer = Json::object();
    // Each value is the only key of the answer, so the delay conversion is the only thing under
    // test.
    answer["latest_delay_ms"] = c.value;
    if (c.expected) {
      EXPECT_EQ(UrlTestHealthResult::fromJson(answer).latestDelayMs, *c.expected) << c.name;
    } else {
      EXPECT_THROW(UrlTestHealthResult::fromJson(answer), CoreFormatError) << c.name;
    }
  }
  // From text, a number beyond the double range is a malformed answer, reported as one.
  EXPECT_THROW(parseJsonObject(R"({"latest_delay_ms":1e400})"), CoreFormatError);
  // Here 90 nines with exponent 99999 overflow double while parsing. parseJsonObject reports that
  // as CoreFormatError, not as the parser's own error.
  EXPECT_THROW(parseJsonObject(R"({"a":)" + std::string(90, '9') + "e99999}"), CoreFormatError);
}

TEST(CoreStatusRecords, UrlTestAndExitIpCheckTheKeysTheyDoNotKeep) {
  const UrlTestHealthResult u = UrlTestHealthResult::fromJson(
      j(R"({"healthy":true,"latest_delay_ms":88.7,"current_proxy":"a","checked_at":null})"));
  // 88.7 truncates to 88. current_proxy and checked_at do not reach the two-field record, and a
  // null checked_at is accepted.
  EXPECT_EQ(u, (UrlTestHealthResult{true, 88}));
  // Keys the record drops still have their types checked.
  for (const char* text : {R"({"current_proxy":1})", R"({"checked_at":{}})", R"({"error":2})"}) {
    EXPECT_THROW(UrlTestHealthResult::fromJson(j(text)), CoreFormatError) << text;
  }
  // With no third key, the last member is nullopt.
  EXPECT_EQ(ExitIpProbeResult::fromJson(j(R"({"exit_ip":"9.9.9.9","elapsed_ms":31})")),
            (ExitIpProbeResult{"9.9.9.9", 31, std::nullopt}));
  EXPECT_THROW(ExitIpProbeResult::fromJson(j(R"({"elapsed_ms":"31"})")), CoreFormatError);
}

TEST(CoreStatusRecords, RescueReportKeepsObjectItemsAndJudgesIssuesByItems) {
  const NetworkRescueReport r = NetworkRescueReport::fromJson(j(
      R"({"healthy":true,"items":[{"key":"dns","healthy":false,"repairable":"yes","repair_state":"fixed"},7]})"));
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].key, "dns");
  EXPECT_EQ(r.items[0].repairState, "fixed");
  EXPECT_TRUE(r.healthy);
  // hasIssues is true because one item is unhealthy, even though the top-level healthy is true.
  EXPECT_TRUE(r.hasIssues());

  const NetworkRescueReport clean =
      NetworkRescueReport::fromJson(j(R"({"healthy":false,"items":[{"healthy":true}]})"));
  // The reverse case: top-level healthy is false, but every item is healthy, so there are no
  // issues. The judgement comes from the items alone.
  EXPECT_FALSE(clean.hasIssues());
  EXPECT_TRUE(NetworkRescueReport::fromJson(j(R"({"items":null})")).items.empty());
  // items may be null (giving an empty list) but not an object, and a wrong-typed field inside an
  // item throws.
  EXPECT_THROW(NetworkRescueReport::fromJson(j(R"({"items":{}})")), CoreFormatError);
  EXPECT_THROW(NetworkRescueReport::fromJson(j(R"({"items":[{"title":3}]})")), CoreFormatError);
}

TEST(CoreStatusRecords, AnswersMustBeJsonObjects) {
  // Text that is not JSON keeps Json::parse_error. Only valid JSON that is not an object becomes
  // CoreFormatError.
  EXPECT_THROW(parseJsonObject(""), Json::parse_error);
  EXPECT_THROW(parseJsonObject("not json"), Json::parse_error);
  EXPECT_THROW(parseJsonObject("[1]"), CoreFormatError);
  EXPECT_EQ(parseJsonObject(R"({"a":1})")["a"], 1);
  // Nesting is capped: 64 levels pass and 65 are refused, which bounds the recursion of later
  // printing or copying.
  EXPECT_EQ(parseJsonObject(nested(64))["a"].size(), 1u);
  EXPECT_THROW(parseJsonObject(nested(65)), CoreFormatError);
}

TEST(ConnectionLogRecords, TimestampsAreFoundByTheThreePatterns) {
  // A time is accepted when it is bracketed at the line start, bare after leading spaces, or the
  // value of a time= key, quoted or not. It is refused mid-line after other words, when letters
  // follow the seconds, after a key that only ends in "time", and when fields are not zero-padded.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[2025-03-01 14:05:09.120] started", "2025-03-01 14:05:09.120"},
      {"  2025-03-01T14:05:09Z core up", "2025-03-01T14:05:09Z"},
      {"2025-03-01T14:05:09.123456789+08:00", "2025-03-01T14:05:09.123456789+08:00"},
      {R"(level=info time="2025-03-01T14:05:09+0800" msg=x)", "2025-03-01T14:05:09+0800"},
      {"level=info time='2025-03-01 14:05:09' msg=x", "2025-03-01 14:05:09"},
      {"time=2025-03-01T14:05:09", "2025-03-01T14:05:09"},
      {"   ", std::nullopt},
      {"at 2025-03-01 14:05:09 something", std::nullopt},
      {"2025-03-01 14:05:09abc", std::nullopt},
      {"uptime=2025-03-01 14:05:09", std::nullopt},
      {"[2025-3-1 14:05:09] short fields", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(extractTimestampFromLogText(text), expected) << text;
}

TEST(ConnectionLogRecords, SortKeyReadsIsoTimesAndPutsUnusableOnesFirst) {
  // The key is milliseconds since the Unix epoch, with Z as UTC.
  EXPECT_EQ(logTimestampKey("2025-03-01T00:00:00Z"), 1740787200000);
  // Surrounding spaces are trimmed and a space separator is accepted. The fraction .9999 truncates
  // to 999 ms rather than rounding up a second.
  EXPECT_EQ(logTimestampKey(" 2025-03-01 00:00:00.9999Z "), 1740787200999);
  // The +08:00 offset is subtracted, so 08:00 there equals 00:00Z.
  EXPECT_EQ(logTimestampKey("2025-03-01T08:00:00+08:00"), 1740787200000);
  // Empty or non-time text gives key 0, which sorts before every real time.
  EXPECT_EQ(logTimestampKey(""), 0);
  EXPECT_EQ(logTimestampKey("预览模式"), 0);

  std::vector<ConnectionLogEntry> entries = {{"2025-03-01T00:00:02Z", "INFO", "c", ""},
                                             {"bad", "INFO", "x", ""},
                                             {"2025-03-01T00:00:01Z", "INFO", "a", ""},
                                             {"2025-03-01 00:00:01Z", "INFO", "b", ""}};
  sortLogEntries(entries);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.message);
  // "bad" has key 0 and comes first. a and b have equal keys and stay in their input order.
  EXPECT_EQ(order, (std::vector<std::string>{"x", "a", "b", "c"}));
}

TEST(ConnectionLogRecords, CoreSnapshotEntriesFallBackForTheirTimestamp) {
  // Entry 0 takes its time from the raw text's time= value and uppercases warn. Entry 1 has a null
  // timestamp, so it extracts one from its message. Entry 2 has nothing, so it falls back to
  // generated_at. Entry 3 has its timestamp trimmed, and its null level becomes INFO.
  const ConnectionLogSnapshot s = ConnectionLogSnapshot::fromJson(j(R"({
      "generated_at": "2025-03-01T10:00:00",
      "path": "core.log",
      "entries": [
        {"raw": "level=warning time=\"2025-03-01T14:05:09.5+08:00\" msg=slow", "level": "warn"},
        {"message": "[2025-03-01 09:00:00] from message", "timestamp": null},
        {"message": "no time anywhere"},
        {"timestamp": "  2025-03-01T11:00:00  ", "level": null}
      ]})"),
                                                                  kNow);
  EXPECT_EQ(s.path, "core.log");
  // With no mode or error in the answer, the mode is development and error stays empty.
  EXPECT_EQ(s.mode, "development");
  EXPECT_FALSE(s.error);
  ASSERT_EQ(s.entries.size(), 4u);
  EXPECT_EQ(s.entries[0].timestamp, "2025-03-01T14:05:09.5+08:00");
  EXPECT_EQ(s.entries[0].level, "WARN");
  EXPECT_EQ(s.entries[1].timestamp, "2025-03-01 09:00:00");
  EXPECT_EQ(s.entries[2].timestamp, "2025-03-01T10:00:00");
  EXPECT_EQ(s.entries[3].timestamp, "2025-03-01T11:00:00");
  EXPECT_EQ(s.entries[3].level, "INFO");

  // No time at all: the current local time.
  const ConnectionLogSnapshot bare = ConnectionLogSnapshot::fromJson(j(R"({"entries":[{}]})"), kNow);
  // With no generated_at either, the last fallback is kNow.
  EXPECT_EQ(bare.entries.at(0).timestamp, miraxo::formatIsoLocal(kNow));

  for (const char* text :
       {R"({"entries":[1]})", R"({"entries":{}})", R"({"path":1})", R"({"entries":[{"raw":2}]})"}) {
    // The document fails as a whole on a non-object entry, an object in place of the list, or a
    // wrong-typed path or raw.
    EXPECT_THROW(ConnectionLogSnapshot::fromJson(j(text), kNow), CoreFormatError) << text;
  }
}

TEST(ConnectionLogRecords, SnapshotErrorsMergeOnce) {
  using O = std::optional<std::string>;
  // Both sides are trimmed, and a blank side counts as absent. Equal texts appear once, and two
  // distinct texts are joined with " | ".
  const std::vector<std::tuple<O, O, O>> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {" ", "", std::nullopt},
      {"core down", std::nullopt, "core down"},
      {std::nullopt, " log broken ", "log broken"},
      {"same", " same ", "same"},
      {"core down", "log broken", "core down | log broken"},
  };
  for (const auto& [a, b, expected] : cases) EXPECT_EQ(mergeSnapshotError(a, b), expected);
}

TEST(ConnectionLogRecords, HeartbeatBufferKeepsTheLast200) {
  // The buffer is shared by the whole process, so it is cleared before and after the test to avoid
  // leaking into other tests.
  clearHeartbeatLog();
  for (int i = 0; i < 250; ++i) appendHeartbeatLog({"", "INFO", std::to_string(i), ""});
  const auto copy = heartbeatLogCopy();
  // Only 200 entries are kept: 250 appends drop the oldest 50, leaving 50 through 249.
  ASSERT_EQ(copy.size(), 200u);
  EXPECT_EQ(copy.front().message, "50");
  EXPECT_EQ(copy.back().message, "249");
  clearHeartbeatLog();
  EXPECT_TRUE(heartbeatLogCopy().empty());
}

TEST(RuntimeLogLines, EntriesFollowTheLineMode) {
  struct Case {
    std::string line;
    std::optional<ConnectionLogEntry> expected;
  };
  const std::string dev =
      R"({"timestamp":"2025-03-01T14:05:09.120","level":"info","event":"heartbeat.tick.success","message":" 心跳请求成功。 ","data":{"elapsed_ms":120}})";
  const std::string client =
      R"({"timestamp":"2025-03-01T14:05:10","event":"connect.flow.started","mode":"client","message":"开始连接"})";
  const std::string clientNoMessage = R"({"timestamp":"t","event":"connect.flow.started","mode":" client "})";
  const std::string noEvent = R"({"timestamp":"t","message":"","data":null})";
  const std::string plain = "[2025-03-01 14:05:09.120] plain text line";
  const std::string badData = R"({"timestamp":"2025-03-01T14:05:11","data":[1],"message":"m"})";
  const std::string badEvent = R"({"event":5,"message":"m"})";
  const std::string deepData = R"({"event":"e","data":)" + nested(100000) + "}";
  // In development lines the message is the trimmed text, then the event in brackets, then data
  // printed compactly. Client mode shows only the message, or the event when there is none, and
  // its mode is compared after trimming. With neither, the message is "runtime [runtime]".
  // Wrong-typed data or event, or data that is too deep, turns the line into plain text with kNow
  // as its time. JSON scalars give no entry.
  const std::vector<Case> cases = {
      {dev, ConnectionLogEntry{"2025-03-01T14:05:09.120", "INFO",
                               R"(心跳请求成功。 [heartbeat.tick.success] {"elapsed_ms":120})", dev}},
      {client, ConnectionLogEntry{"2025-03-01T14:05:10", "INFO", "开始连接", client}},
      {clientNoMessage, ConnectionLogEntry{"t", "INFO", "connect.flow.started", clientNoMessage}},
      {noEvent, ConnectionLogEntry{"t", "INFO", "runtime [runtime]", noEvent}},
      {plain, ConnectionLogEntry{"2025-03-01 14:05:09.120", "INFO", plain, plain}},
      {badData, ConnectionLogEntry{miraxo::formatIsoLocal(kNow), "INFO", badData, badData}},
      {badEvent, ConnectionLogEntry{miraxo::formatIsoLocal(kNow), "INFO", badEvent, badEvent}},
      {"42", std::nullopt},
      {R"("text")", std::nullopt},
      // Its data would be printed into the message, one stack frame a level.
      {deepData, ConnectionLogEntry{miraxo::formatIsoLocal(kNow), "INFO", deepData, deepData}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseApiRuntimeLogEntry(c.line, kNow), c.expected) << c.line;
}

TEST(RuntimeLogLines, ModeComesFromTheLastLineThatNamesOne) {
  using Lines = std::vector<std::string>;
  // With no lines, the default is development.
  EXPECT_EQ(resolveApiRuntimeLogMode(Lines{}), "development");
  EXPECT_EQ(resolveApiRuntimeLogMode(Lines{R"({"mode":"client"})", R"({"mode":"development"})"}),
            "development");
  // The scan runs from the last line backward. It skips blanks, plain text, numbers and unknown
  // names until the trimmed " client ", which outranks the earlier development.
  EXPECT_EQ(resolveApiRuntimeLogMode(Lines{R"({"mode":"development"})", R"({"mode":" client "})", "plain",
                                           R"({"mode":7})", R"({"mode":"other"})", "  "}),
            "client");
}

TEST(TunServiceAnswers, InstallAnswerGivesTheFailureCode) {
  // Success gives "". A missing, null or empty error gives unknown_error. A non-bool ok counts as
  // failure, so its error text comes back. A wrong-typed error, non-JSON, a non-object or too-deep
  // nesting gives parse_response_failed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"ok":true,"data":{}})", ""},
      {R"({"ok":false})", "unknown_error"},
      {R"({"ok":false,"error":null})", "unknown_error"},
      {R"({"ok":false,"error":"open_scm: access denied"})", "open_scm: access denied"},
      {R"({"ok":"true","error":"x"})", "x"},
      // An empty code must not pass for success.
      {R"({"ok":false,"error":""})", "unknown_error"},
      {R"({"ok":false,"error":3})", "parse_response_failed"},
      {"not json", "parse_response_failed"},
      {"[]", "parse_response_failed"},
      {"", "parse_response_failed"},
      {R"({"ok":false,"error":"x","detail":)" + nested(65) + "}", "parse_response_failed"},
  };
  for (const auto& [answer, expected] : cases)
    EXPECT_EQ(TunService::extractError(answer), expected) << answer.substr(0, 80);
}

TEST(TunServiceAnswers, StatusIsRunningOnlyForAPresentAdapter) {
  // Running needs ok true, an object data, and adapter_exists as JSON true. The optional version
  // and tun_ip may be null but not another type. Any failed check reads as not running rather than
  // throwing.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"ok":true,"data":{"adapter_exists":true,"connected":false,"version":"1.0","tun_ip":"10.0.0.2"}})",
       true},
      {R"({"ok":true,"data":{"adapter_exists":true,"version":null}})", true},
      {R"({"ok":true,"data":{}})", false},
      {R"({"ok":true})", false},
      {R"({"ok":true,"data":[]})", false},
      {R"({"ok":true,"data":{"adapter_exists":"true"}})", false},
      {R"({"ok":true,"data":{"adapter_exists":true,"version":1}})", false},
      {R"({"ok":true,"data":{"adapter_exists":true,"tun_ip":false}})", false},
      {R"({"ok":false,"data":{"adapter_exists":true},"error":"down"})", false},
      {"", false},
      {"garbage", false},
  };
  for (const auto& [answer, running] : cases)
    EXPECT_EQ(TunService::parseTunStatus(answer).running, running) << answer;
}

}  // namespace
