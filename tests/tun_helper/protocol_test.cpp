/*
 * Unit tests for the helper's wire formats, calling the protocol functions directly with no
 * sockets: CLI result lines, decoding of IPC requests and startCore profiles, encoding and
 * decoding of IPC responses, the opt-in logger and, on non-Windows builds, the systemd unit text
 * and the fixed environment given to spawned commands. Each test compares exact strings, so key
 * order, HTML escaping, case-insensitive key matching and the trailing line feed are all pinned
 * down.
 */
#include "protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "logger.h"
#ifndef _WIN32
#include "platform/linux/linux_platform.h"
#endif

namespace miraxo::tun {
namespace {

TEST(CliResultLine, WritesKeysInOrderSortsDataAndEscapesHtml) {
  OrderedJson data;
  data["version"] = "1.0.0";
  data["core_running"] = false;
  data["adapter_exists"] = true;
  EXPECT_EQ(
      cliResultLine(true, data, ""),
      "{\"ok\":true,\"data\":{\"adapter_exists\":true,\"core_running\":false,\"version\":\"1.0.0\"}}\n");
  EXPECT_EQ(cliResultLine(false, std::nullopt, "unknown_command:<a&b>"),
            "{\"ok\":false,\"error\":\"unknown_command:\\u003ca\\u0026b\\u003e\"}\n");
  // Nested objects are sorted too, and an empty error is left out.
  EXPECT_EQ(cliResultLine(true, OrderedJson::parse(R"({"b":{"z":1,"a":2},"a":"x"})"), ""),
            "{\"ok\":true,\"data\":{\"a\":\"x\",\"b\":{\"a\":2,\"z\":1}}}\n");
}

// The bytes 0xff and 0xfe are not valid UTF-8, so the whole line is replaced by the fixed
// marshal_failed error.
TEST(CliResultLine, FallsBackToMarshalFailedWhenTextIsNotUtf8) {
  EXPECT_EQ(cliResultLine(false, std::nullopt, "unknown_command:\xff\xfe"),
            "{\"ok\":false,\"error\":\"marshal_failed\"}\n");
}

TEST(IpcCmdDecoding, FollowsTheRequestRules) {
  struct Case {
    const char* line;
    bool decodes;
    const char* id;
    const char* cmd;
    const char* profile;
  };
  // Key names match regardless of case while the cmd value keeps its case; a null id reads as
  // empty, a null profile is kept as the text "null", unknown keys are ignored and a bare null
  // decodes to an all-empty command. A wrongly typed field, or any top-level value other than an
  // object or null, fails to decode.
  const Case cases[] = {
      {R"({"id":"a","cmd":"status"})", true, "a", "status", ""},
      {R"({"ID":"a","Cmd":"status","PROFILE":{"x":1}})", true, "a", "status", R"({"x":1})"},
      {R"({"id":"a","cmd":"STATUS"})", true, "a", "STATUS", ""},
      {R"({"id":null,"cmd":"status","profile":null})", true, "", "status", "null"},
      {R"({"cmd":"x","extra":[1,2]})", true, "", "x", ""},
      {"null", true, "", "", ""},
      {R"({"id":"a","cmd":5})", false, "", "", ""},
      {R"({"id":7,"cmd":"status"})", false, "", "", ""},
      {"[1,2]", false, "", "", ""},
      {"\"status\"", false, "", "", ""},
      {"hello", false, "", "", ""},
      {"POST / HTTP/1.1", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto cmd = decodeIpcCmd(c.line);
    ASSERT_EQ(cmd.has_value(), c.decodes);
    if (!cmd) continue;
    EXPECT_EQ(cmd->id, c.id);
    EXPECT_EQ(cmd->cmd, c.cmd);
    // profile holds raw JSON text: "" when the key is absent, otherwise the value's compact form,
    // such as {"x":1}.
    EXPECT_EQ(cmd->profile, c.profile);
  }
}

TEST(StartCoreProfileDecoding, AcceptsLenientKeysAndRejectsWrongTypes) {
  // Profile keys match regardless of case, including the underscore forms; a null home_dir becomes
  // "", and the unknown key other is ignored.
  const auto p = decodeStartCoreProfile(
      R"({"Executable":"/x/core","CONFIG_PATH":"/c.yaml","home_dir":null,"log_path":"/l/core.log","owner_pid":42,"dev_mode":true,"other":1})");
  EXPECT_EQ(p.executable, "/x/core");
  EXPECT_EQ(p.configPath, "/c.yaml");
  EXPECT_EQ(p.homeDir, "");
  EXPECT_EQ(p.logPath, "/l/core.log");
  EXPECT_EQ(p.ownerPid, 42);
  EXPECT_TRUE(p.devMode);

  EXPECT_EQ(decodeStartCoreProfile("null").executable, "");
  // Each throws runtime_error: a string or fractional owner_pid, a non-string executable, a
  // non-bool dev_mode, a string or array at the top level, and truncated JSON.
  for (const char* bad : {R"({"owner_pid":"42"})", R"({"owner_pid":1.5})", R"({"executable":1})",
                          R"({"dev_mode":"yes"})", R"("text")", "[1]", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(decodeStartCoreProfile(bad), std::runtime_error);
  }
  // The try/catch pins the exact message for empty input, which EXPECT_THROW alone could not
  // check.
  try {
    decodeStartCoreProfile("");
    FAIL() << "an empty profile must not decode";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unexpected end of JSON input");
  }
}

// Responses are written as id, ok, then data or error; decodeIpcResp matches keys regardless of
// case and throws when ok is not a bool, and encodeIpcCmd leaves out an empty profile.
TEST(IpcResp, EncodesInTableOrderAndDecodesBack) {
  OrderedJson data;
  data["pid"] = 12;
  EXPECT_EQ(encodeIpcResp(IpcResp::success("a", data)), "{\"id\":\"a\",\"ok\":true,\"data\":{\"pid\":12}}\n");
  EXPECT_EQ(encodeIpcResp(IpcResp::failure("", "invalid_json")),
            "{\"id\":\"\",\"ok\":false,\"error\":\"invalid_json\"}\n");
  const IpcResp back = decodeIpcResp(R"({"ID":"a","OK":true,"data":{"pid":12}})");
  EXPECT_EQ(back.id, "a");
  EXPECT_TRUE(back.ok);
  EXPECT_EQ(back.data->at("pid"), 12);
  EXPECT_THROW(decodeIpcResp(R"({"ok":"yes"})"), std::runtime_error);
  EXPECT_EQ(encodeIpcCmd(IpcCmd{"cli-status", "status", ""}), "{\"id\":\"cli-status\",\"cmd\":\"status\"}\n");
}

TEST(Logger, DiscardsByDefaultAndWritesPrefixedLinesWhenOptedIn) {
  // Uses MIRAXO_TEST_TMP when it is set, otherwise /tmp.
  const std::string path =
      std::string(std::getenv("MIRAXO_TEST_TMP") ? std::getenv("MIRAXO_TEST_TMP") : "/tmp") +
      "/helper-opt-in.log";
  ::unsetenv("MIRAXOVPN_TUN_LOG");
  // initLogging reads MIRAXOVPN_TUN_LOG again on each call: unset discards output, set appends to
  // that file; the last call below, with the variable unset again, keeps later tests from writing
  // to the file.
  initLogging();
  logf("startCore ok: pid=%d exe=%s", 1, "/x");  // goes nowhere
  ::setenv("MIRAXOVPN_TUN_LOG", path.c_str(), 1);
  initLogging();
  logf("stopCore ok: core process terminated");
  ::unsetenv("MIRAXOVPN_TUN_LOG");
  initLogging();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string line = text.str();
  EXPECT_EQ(line.rfind("[miraxovpn_tun] ", 0), 0u) << line;
  EXPECT_NE(line.find("stopCore ok: core process terminated\n"), std::string::npos);
  EXPECT_EQ(line.find("startCore"), std::string::npos);
  // "[miraxovpn_tun] YYYY/MM/DD HH:MM:SS.uuuuuu message"
  EXPECT_EQ(line.find(' ', 16), 26u);
  EXPECT_EQ(line.find(' ', 27), 42u);
}

#ifndef _WIN32
TEST(SystemdUnit, QuotesTheCommandLineAndCarriesTheDescription) {
  const std::string unit =
      SystemdServiceManager::unitText(ServiceDefinition{"MiraxoVPNSvc",
                                                        "MiraxoVPN TUN Service",
                                                        "MiraxoVPN 常驻虚拟网卡服务，版本 1.0.0",
                                                        "/opt/Miraxo VPN/100%\\helper",
                                                        {"service-mode"}});
  // The path is quoted, % is doubled to %% and each backslash is doubled; every argument is quoted
  // as well.
  EXPECT_NE(unit.find("ExecStart=\"/opt/Miraxo VPN/100%%\\\\helper\" \"service-mode\"\n"), std::string::npos)
      << unit;
  EXPECT_NE(unit.find("Description=MiraxoVPN 常驻虚拟网卡服务，版本 1.0.0\n"), std::string::npos);
  EXPECT_NE(unit.find("Restart=no\n"), std::string::npos);
  EXPECT_NE(unit.find("After=network.target\n"), std::string::npos);
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  // The test-only port override never reaches the installed service.
  EXPECT_NE(unit.find("\nUnsetEnvironment=MIRAXOVPN_TUN_HELPER_PORT\n"), std::string::npos);
  // The first "Environment=" found sits 5 characters into "UnsetEnvironment=", so no plain
  // Environment= line comes before it.
  EXPECT_EQ(unit.find("Environment="), unit.find("UnsetEnvironment=") + 5);
  EXPECT_EQ(unit.find("PassEnvironment"), std::string::npos);
}

// A bogus PATH and a helper port value are set before running env; the output must be exactly the
// fixed PATH and LC_ALL=C. Both variables are restored before the asserts, so a failure cannot
// leak them into later tests.
TEST(Commands, RunWithAFixedEnvironmentNotTheCallers) {
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("MIRAXOVPN_TUN_HELPER_PORT", "1", 1);
  ::setenv("PATH", "/nonexistent", 1);  // programs are still found where the system keeps them
  LinuxCommandRunner commands;
  const CommandResult r = commands.run({"env"});
  ::unsetenv("MIRAXOVPN_TUN_HELPER_PORT");
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.output, "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");
}
#endif

}  // namespace
}  // namespace miraxo::tun
