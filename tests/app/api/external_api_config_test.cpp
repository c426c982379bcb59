/*
 * Checks ExternalApiConfig::fromSources, which builds one configuration from an optional
 * core-library JSON reply and an optional config/api.yaml file. For each value it tries the file's
 * snake_case key, then its camelCase alias, then the library, then a built-in default, and it
 * skips values it cannot use instead of failing. A required value with no usable source ends in
 * ApiConfigError. The fixture gives each test a fresh folder. writeYaml builds the file from
 * kRequiredYaml plus overrides, coreWith builds the library reply from kCoreRequired, and errorOf
 * turns a failure into its message text so tests can compare messages directly.
 */
#include "app/api/external_api_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "app/logging/app_runtime_logger.h"
#include "app/logging/yaml_json.h"

namespace miraxo::api {
namespace {

namespace fs = std::filesystem;

// Raw YAML scalars of a file that satisfies every required value.
const std::map<std::string, std::string> kRequiredYaml = {
    {"heartbeat_interval_seconds", "30"},
    {"heartbeat_failure_disconnect_threshold", "3"},
    {"mihomo_url_test_interval_seconds", "30"},
    {"mihomo_url_test_tolerance", "50"},
    {"mihomo_url_test_url", "https://probe.example/generate_204"},
    {"mihomo_url_test_failure_reconnect_threshold", "3"},
    {"mihomo_url_test_result_stale_seconds", "90"},
    {"connect_node_timeout_seconds", "12"},
    {"connect_node_timeout_retry_count", "2"},
    {"region_cache_days", "7"},
    {"request_timeout_seconds", "10"},
};

// The same for the core library, with other values so the origin shows.
const Json kCoreRequired = {
    {"heartbeat_interval_seconds", 60},
    {"heartbeat_failure_disconnect_threshold", 5},
    {"mihomo_url_test_interval_seconds", 45},
    {"mihomo_url_test_tolerance", 0},
    {"mihomo_url_test_url", "https://core.example/204"},
    {"mihomo_url_test_failure_reconnect_threshold", 4},
    {"mihomo_url_test_result_stale_seconds", 120},
    {"connect_node_timeout_seconds", 15},
    {"connect_node_timeout_retry_count", 0},
    {"region_cache_days", 3},
    {"request_timeout_seconds", 20},
};

// Each test writes into _root/config/api.yaml. The folder is named after the test and cleared in
// SetUp, so no file survives from another test.
class ExternalApiConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("MIRAXO_TEST_TMP");
    // Uses MIRAXO_TEST_TMP when it is set, otherwise the system temp folder.
    _root = fs::path(base ? base : fs::temp_directory_path().c_str()) /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(_root);
    fs::create_directories(_root / "config");
  }

  // Writes config/api.yaml: the required values (unless `required` is false),
  // with `overrides` replacing or adding raw scalars ("<drop>" removes one),
  // then `extra` verbatim.
  fs::path writeYaml(const std::map<std::string, std::string>& overrides, const std::string& extra = "",
                     bool required = true) {
    // Starts from all required values, or from nothing when `required` is false. An override with
    // the value "<drop>" erases that key.
    std::map<std::string, std::string> values =
        required ? kRequiredYaml : std::map<std::string, std::string>{};
    for (const auto& [k, v] : overrides) {
      if (v == "<drop>") {
        values.erase(k);
      } else {
        values[k] = v;
      }
    }
    std::string text;
    // std::map iterates in key order, so the file's lines are in alphabetical order. Values are
    // raw YAML, so quotes must be part of the string, as in "\" 30 \"".
    for (const auto& [k, v] : values) text += k + ": " + v + "\n";
    return writeRaw(text + extra);
  }

  fs::path writeRaw(const std::string& text) {
    const fs::path file = _root / "config" / "api.yaml";
    // The file is written in binary mode with truncation, so each call replaces the same file
    // exactly with the given bytes.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
  }

  // Replaces or adds top-level keys of kCoreRequired. Json::object() leaves the reply unchanged,
  // and {"error", nullptr} stores a JSON null under error.
  static std::string coreWith(const Json& overrides) {
    Json core = kCoreRequired;
    for (const auto& [k, v] : overrides.items()) core[k] = v;
    return core.dump();
  }

  // Returns "<loaded>" when fromSources succeeds, so a test can assert that a case did not fail.
  static std::string errorOf(const std::optional<std::string>& core, const std::optional<fs::path>& file) {
    try {
      ExternalApiConfig::fromSources(core, file);
    } catch (const ApiConfigError& e) {
      return e.what();
    }
    return "<loaded>";
  }

  fs::path _root;
};

// The file overrides cover several rules at once. base_url and dev_unlock_password are trimmed,
// and a quoted "20" is read as a number. invite_base_url gains a trailing slash, while
// official_website_url loses exactly one. "1" counts as true, and a blank app_name falls back to
// the default name. Of the four renew plans, the entry with an empty label and the plain-text
// entry are dropped. The camelCase plan keys durationLabel, usdPrice and is_featured are accepted
// inside an entry.
TEST_F(ExternalApiConfigTest, FileValuesWithAliasesAndPostProcessing) {
  const fs::path file = writeYaml({{"base_url", "\"  https://api.example.com  \""},
                                   {"supportChatPollIntervalSeconds", "\"20\""},
                                   {"mihomo_url_test_lazy", "true"},
                                   {"auto_protocol_fallback_timeout_seconds", "5"},
                                   {"invite_base_url", "https://invite.example.com/r"},
                                   {"official_website_url", "https://www.example.com//"},
                                   {"development_mode", "\"1\""},
                                   {"dev_unlock_password", "\" s3cret \""},
                                   {"appVersion", "1.2.3"},
                                   {"app_name", "\"  \""},
                                   {"app_display_name", "米拉索"}},
                                  "renew_plans:\n"
                                  "  - {duration_label: 月卡, days: 30, usd_price: 9.9}\n"
                                  "  - {duration_label: '', days: 90, usd_price: 25}\n"
                                  "  - just text\n"
                                  "  - {durationLabel: 年卡, days: 365, usdPrice: 59, is_featured: true}\n");
  // With no library text, every value here comes from the file or a default.
  const auto c = ExternalApiConfig::fromSources(std::nullopt, file);
  EXPECT_EQ(c.baseUrl, "https://api.example.com");
  EXPECT_EQ(c.heartbeatIntervalSeconds, 30);
  EXPECT_EQ(c.supportChatPollIntervalSeconds, 20);
  EXPECT_EQ(c.heartbeatFailureDisconnectThreshold, 3);
  EXPECT_EQ(c.mihomoUrlTestIntervalSeconds, 30);
  EXPECT_EQ(c.mihomoUrlTestTolerance, 50);
  EXPECT_TRUE(c.mihomoUrlTestLazy);
  EXPECT_EQ(c.mihomoUrlTestUrl, "https://probe.example/generate_204");
  EXPECT_EQ(c.mihomoUrlTestFailureReconnectThreshold, 3);
  EXPECT_EQ(c.mihomoUrlTestResultStaleSeconds, 90);
  EXPECT_EQ(c.connectNodeTimeoutSeconds, 12);
  EXPECT_EQ(c.connectNodeTimeoutRetryCount, 2);
  EXPECT_EQ(c.autoProtocolFallbackTimeoutSeconds, 5);
  EXPECT_EQ(c.regionCacheDays, 7);
  EXPECT_EQ(c.requestTimeoutSeconds, 10);
  EXPECT_EQ(c.inviteBaseUrl, "https://invite.example.com/r/");
  EXPECT_EQ(c.officialWebsiteUrl, "https://www.example.com/");  // exactly one slash removed
  EXPECT_TRUE(c.developmentMode);
  EXPECT_EQ(c.devUnlockPassword, "s3cret");
  EXPECT_EQ(c.appVersion, "1.2.3");
  EXPECT_EQ(c.appName, "米拉索VPN");
  EXPECT_EQ(c.appDisplayName, "米拉索");
  ASSERT_EQ(c.renewPlans.size(), 2u);
  EXPECT_EQ(c.renewPlans[0].durationLabel, "月卡");
  EXPECT_EQ(c.renewPlans[1].days, 365);
  EXPECT_TRUE(c.renewPlans[1].isFeatured);
}

// Get returns Json, so integer, boolean and string fields share one expected column. Each case
// runs against a freshly written file.
TEST_F(ExternalApiConfigTest, EachFieldFallsBackFromFileToLibraryToDefault) {
  using Get = std::function<Json(const ExternalApiConfig&)>;
  const Get timeout = [](const auto& c) { return c.requestTimeoutSeconds; };
  const Get heartbeat = [](const auto& c) { return c.heartbeatIntervalSeconds; };
  const Get poll = [](const auto& c) { return c.supportChatPollIntervalSeconds; };
  const Get lazy = [](const auto& c) { return c.mihomoUrlTestLazy; };
  const Get baseUrl = [](const auto& c) { return c.baseUrl; };
  const Get retries = [](const auto& c) { return c.connectNodeTimeoutRetryCount; };
  const Get fallback = [](const auto& c) { return c.autoProtocolFallbackTimeoutSeconds; };
  const Get invite = [](const auto& c) { return c.inviteBaseUrl; };
  const Get devMode = [](const auto& c) { return c.developmentMode; };
  // A file value is passed over when it is zero, negative, fractional, a word, a list, a map or a
  // boolean where a count is expected; 30.5 falls to the library's 60. A valid snake key beats its
  // camel alias. A library number given as text ("25") is accepted, a library float (25.0) is not.
  // Without a library an invalid value takes the default: poll 15, fallback timeout 3, lazy false.
  // A retry count of 0 is valid. An empty file base_url hides the library's URL, but a YAML null
  // (~) does not.
  struct Case {
    const char* name;
    std::map<std::string, std::string> file;
    Json core;  // overrides of kCoreRequired; null: no library configuration
    Get get;
    Json expected;
  } cases[] = {
      {"zero timeout: library", {{"request_timeout_seconds", "0"}}, Json::object(), timeout, 20},
      {"word timeout: library", {{"request_timeout_seconds", "soon"}}, Json::object(), timeout, 20},
      {"list timeout: library", {{"request_timeout_seconds", "[10]"}}, Json::object(), timeout, 20},
      {"quoted 30", {{"heartbeat_interval_seconds", "\" 30 \""}}, Json::object(), heartbeat, 30},
      {"30.5: library", {{"heartbeat_interval_seconds", "30.5"}}, Json::object(), heartbeat, 60},
      {"bad snake, good camel",
       {{"heartbeat_interval_seconds", "-1"}, {"heartbeatIntervalSeconds", "40"}},
       Json::object(),
       heartbeat,
       40},
      {"snake wins over camel",
       {{"heartbeat_interval_seconds", "35"}, {"heartbeatIntervalSeconds", "40"}},
       Json::object(),
       heartbeat,
       35},
      {"library text number",
       {{"heartbeat_interval_seconds", "<drop>"}},
       {{"heartbeat_interval_seconds", "25"}},
       heartbeat,
       25},
      {"library float passed over",
       {{"heartbeat_interval_seconds", "<drop>"}},
       {{"heartbeat_interval_seconds", 25.0}, {"heartbeatIntervalSeconds", 26}},
       heartbeat,
       26},
      {"poll -5: default 15", {{"support_chat_poll_interval_seconds", "-5"}}, nullptr, poll, 15},
      {"poll from library", {}, {{"support_chat_poll_interval_seconds", 9}}, poll, 9},
      {"lazy yes: library", {{"mihomo_url_test_lazy", "yes"}}, {{"mihomo_url_test_lazy", "1"}}, lazy, true},
      {"lazy yes: default", {{"mihomo_url_test_lazy", "yes"}}, nullptr, lazy, false},
      {"lazy quoted FALSE",
       {{"mihomo_url_test_lazy", "\" FALSE \""}},
       {{"mihomo_url_test_lazy", true}},
       lazy,
       false},
      {"lazy 1", {{"mihomo_url_test_lazy", "1"}}, nullptr, lazy, true},
      {"empty base_url hides the library",
       {{"base_url", "\"\""}},
       {{"base_url", "https://core"}},
       baseUrl,
       ""},
      {"null base_url does not",
       {{"base_url", "~"}},
       {{"base_url", " https://core "}},
       baseUrl,
       "https://core"},
      {"retry count 0 accepted", {{"connect_node_timeout_retry_count", "0"}}, nullptr, retries, 0},
      {"fallback timeout default", {{"auto_protocol_fallback_timeout_seconds", "0"}}, nullptr, fallback, 3},
      {"invite already ends in /", {{"invite_base_url", "https://i/"}}, nullptr, invite, "https://i/"},
      {"dev mode from library", {}, {{"developmentMode", "true"}}, devMode, true},
      {"lazy as a list: library",
       {{"mihomo_url_test_lazy", "[true]"}},
       {{"mihomo_url_test_lazy", true}},
       lazy,
       true},
      {"lazy as a map: default", {{"mihomo_url_test_lazy", "{on: true}"}}, nullptr, lazy, false},
      {"timeout as a map: library", {{"request_timeout_seconds", "{s: 5}"}}, Json::object(), timeout, 20},
      {"timeout as a boolean: library", {{"request_timeout_seconds", "true"}}, Json::object(), timeout, 20},
  };
  for (const auto& c : cases) {
    const fs::path file = writeYaml(c.file);
    // A null core means no library text at all. Otherwise the case's overrides are merged into the
    // complete library reply.
    const std::optional<std::string> core = c.core.is_null() ? std::nullopt : std::optional(coreWith(c.core));
    // Catching keeps one throwing case from ending the loop, and reports that case by name.
    try {
      EXPECT_EQ(c.get(ExternalApiConfig::fromSources(core, file)), c.expected) << c.name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
  }
}

// With no file, every value comes from the library. A null error field does not make the reply
// unusable.
TEST_F(ExternalApiConfigTest, LibraryAloneAndWhenItIsIgnored) {
  const auto c = ExternalApiConfig::fromSources(coreWith({{"base_url", "https://core"}}), std::nullopt);
  EXPECT_EQ(c.requestTimeoutSeconds, 20);
  EXPECT_EQ(c.mihomoUrlTestUrl, "https://core.example/204");
  EXPECT_EQ(c.baseUrl, "https://core");
  EXPECT_NO_THROW(ExternalApiConfig::fromSources(coreWith({{"error", nullptr}}), std::nullopt));

  // A complete reply that also nests far too deep is refused as a whole.
  std::string deep = coreWith({});
  // The closing brace is removed so the extra key can be appended. It holds 100000 nested empty
  // arrays, and the reply ends with a brace again.
  deep.pop_back();
  deep += R"(,"extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Each of these counts as no library: absent, empty, blank, not JSON, an array, a string, a
  // reply with a non-null error field, or one nested too deep. With no file, every one ends in the
  // missing-required error.
  const std::optional<std::string> unusable[] = {
      std::nullopt, "", "  \n", "not json", "[1, 2]", "\"text\"", coreWith({{"error", "library not ready"}}),
      deep,
  };
  for (const auto& text : unusable) {
    // Only the first 80 characters of a failing input are printed, which keeps the deep case
    // readable.
    EXPECT_EQ(errorOf(text, std::nullopt), "config/api.yaml 缺少必填字段")
        << text.value_or("<none>").substr(0, 80);
  }
}

// Each file lacks one usable required value: a zero timeout, a blank probe URL, or a negative
// retry count.
TEST_F(ExternalApiConfigTest, MissingRequiredValueFailsEvenWithAFile) {
  EXPECT_EQ(errorOf(std::nullopt, writeYaml({{"request_timeout_seconds", "0"}})),
            "config/api.yaml 缺少必填字段");
  EXPECT_EQ(errorOf(std::nullopt, writeYaml({{"mihomo_url_test_url", "\"  \""}})),
            "config/api.yaml 缺少必填字段");
  // A blank URL in the file is a present value: it hides the library's.
  EXPECT_EQ(errorOf(coreWith({}), writeYaml({{"mihomo_url_test_url", "\"  \""}})),
            "config/api.yaml 缺少必填字段");
  EXPECT_EQ(errorOf(std::nullopt, writeYaml({{"connect_node_timeout_retry_count", "-1"}})),
            "config/api.yaml 缺少必填字段");
}

// Plans come from the first source, file then library, that holds at least one valid plan. A file
// list whose only entry has an empty label, an empty list and a map all fall to the library. A
// null snake key falls to the camel alias.
TEST_F(ExternalApiConfigTest, RenewPlansComeFromTheFirstSourceWithAValidPlan) {
  const Json corePlans = {{"renew_plans", {{{"duration_label", "核心"}, {"days", 7}, {"usd_price", 1.5}}}}};
  struct Case {
    const char* name;
    std::string yaml;
    Json core;
    std::vector<std::string> labels;
  } cases[] = {
      {"file plans",
       "renew_plans:\n  - {duration_label: 文件, days: 30, usd_price: 9.9}\n",
       corePlans,
       {"文件"}},
      {"only plan invalid: library",
       "renew_plans:\n  - {duration_label: '', days: 30, usd_price: 9.9}\n",
       corePlans,
       {"核心"}},
      {"empty list: library", "renew_plans: []\n", corePlans, {"核心"}},
      {"not a list: library", "renew_plans: {duration_label: x}\n", corePlans, {"核心"}},
      {"camel alias",
       "renewPlans:\n  - {duration_label: 别名, days: 30, usd_price: 1}\n",
       corePlans,
       {"别名"}},
      {"snake present but null, camel used",
       "renew_plans: ~\nrenewPlans:\n  - {duration_label: 别名, days: 1, usd_price: 1}\n",
       nullptr,
       {"别名"}},
      {"nothing anywhere", "", Json::object(), {}},
  };
  for (const auto& c : cases) {
    const fs::path file = writeYaml({}, c.yaml);
    // A null core here still sends a library reply, just one without plans. It does not mean that
    // no library is present.
    const auto config =
        ExternalApiConfig::fromSources(coreWith(c.core.is_null() ? Json::object() : c.core), file);
    std::vector<std::string> labels;
    for (const auto& p : config.renewPlans) labels.push_back(p.durationLabel);
    EXPECT_EQ(labels, c.labels) << c.name;
  }
}

// Unlike plans, any list in the file, even an empty one, hides the library. Entries are trimmed,
// and blanks and non-text entries are dropped. A non-list value falls to the library.
TEST_F(ExternalApiConfigTest, RescueUrlsComeFromTheFirstSourceWithAList) {
  const Json coreUrls = {{"rescue_urls", {"https://core.test/r.txt"}}};
  struct Case {
    const char* name;
    std::string yaml;
    Json core;
    std::vector<std::string> urls;
  } cases[] = {
      {"file list, trimmed, blanks and non-texts skipped",
       "rescue_urls:\n  - ' https://a.test/1.txt '\n  - ''\n  - {x: 1}\n  - https://b.test/2.txt\n",
       coreUrls,
       {"https://a.test/1.txt", "https://b.test/2.txt"}},
      {"empty file list hides the library", "rescue_urls: []\n", coreUrls, {}},
      {"absent from the file: library", "", coreUrls, {"https://core.test/r.txt"}},
      {"not a list: library", "rescue_urls: https://a.test/1.txt\n", coreUrls, {"https://core.test/r.txt"}},
      {"camel alias", "rescueUrls: [https://c.test/x.txt]\n", Json::object(), {"https://c.test/x.txt"}},
      {"nothing anywhere", "", Json::object(), {}},
  };
  for (const auto& c : cases) {
    const fs::path file = writeYaml({}, c.yaml);
    const auto config = ExternalApiConfig::fromSources(coreWith(c.core), file);
    EXPECT_EQ(config.rescueUrls, c.urls) << c.name;
  }
}

TEST_F(ExternalApiConfigTest, BadFilesFailWithTheirOwnText) {
  const auto core = std::optional(coreWith({}));  // a usable library does not hide a broken file
  EXPECT_EQ(errorOf(core, writeRaw("- a\n- b\n")), "config/api.yaml 根节点必须是对象");
  EXPECT_EQ(errorOf(core, writeRaw("just a line\n")), "config/api.yaml 根节点必须是对象");
  // An empty document has no object root, so it fails with the same message as a list.
  EXPECT_EQ(errorOf(core, writeRaw("")), "config/api.yaml 根节点必须是对象");
  const std::string syntax = errorOf(core, writeRaw("base_url: [unclosed\nheartbeat: }\n"));
  EXPECT_NE(syntax, "<loaded>");
  // A YAML syntax error carries the parser's own text, which includes the position of the problem.
  EXPECT_NE(syntax.find("line"), std::string::npos) << syntax;
  // Passing the folder path makes reading fail, which produces the unreadable-file message.
  const std::string unreadable = errorOf(core, _root / "config");  // a folder
  EXPECT_NE(unreadable.find("无法读取配置文件"), std::string::npos) << unreadable;
}

// The loader writes its outcome to the runtime log; read it back.
TEST_F(ExternalApiConfigTest, LogsLoadedAndLoadFailedEvents) {
  const fs::path previous = fs::current_path();
  fs::create_directories(_root / "work");
  // The log lands under the working directory (see the read below), so the test switches to a
  // private folder and restores the old one afterwards.
  fs::current_path(_root / "work");
  fs::create_directories(_root / "devconf" / "config");
  std::ofstream(_root / "devconf" / "config" / "api.yaml") << "development_mode: true\n";
  // Points the logger's configuration search at devconf, whose file turns development_mode on, and
  // sets developer mode. The test expects all four events in the log.
  AppRuntimeLogger::resetForTesting(std::vector<fs::path>{_root / "devconf"});
  AppRuntimeLogger::setDeveloperMode(true);

  // The unlock password must not appear in any log line; this is checked while reading the log.
  const fs::path file = writeYaml({{"dev_unlock_password", "hidden-unlock"}});
  // The four calls log, in order: a load from the file, a failure on a list root, a failure with
  // no source, and a load from the library alone.
  ExternalApiConfig::fromSources(std::nullopt, file);
  errorOf(coreWith({}), writeRaw("- list\n"));
  errorOf(std::nullopt, std::nullopt);
  ExternalApiConfig::fromSources(coreWith({}), std::nullopt);

  AppRuntimeLogger::resetForTesting();
  fs::current_path(previous);

  std::ifstream in(_root / "work" / "log" / "rivuduzedi_duv.iva");
  std::vector<Json> lines;
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.find("hidden-unlock"), std::string::npos);
    lines.push_back(Json::parse(line));
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["event"], "api.config.loaded");
  EXPECT_EQ(lines[0]["level"], "INFO");
  // 30 and 10 come from kRequiredYaml. The poll interval 15 is the default, because neither the
  // file nor the library sets it.
  EXPECT_EQ(lines[0]["message"], "已加载运行配置：心跳 30 秒，在线客服轮询 15 秒，请求超时 10 秒。");
  std::vector<std::string> keys;
  for (const auto& [k, v] : lines[0]["data"].items()) keys.push_back(k);
  // The loaded event's data keys come in a fixed order, with source first. Secrets, URLs other
  // than the probe URL, and app names are left out.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "source", "heartbeat_interval_seconds", "support_chat_poll_interval_seconds",
                      "heartbeat_failure_disconnect_threshold", "mihomo_url_test_interval_seconds",
                      "mihomo_url_test_tolerance", "mihomo_url_test_lazy", "mihomo_url_test_url",
                      "mihomo_url_test_failure_reconnect_threshold", "mihomo_url_test_result_stale_seconds",
                      "connect_node_timeout_seconds", "connect_node_timeout_retry_count",
                      "auto_protocol_fallback_timeout_seconds", "region_cache_days",
                      "request_timeout_seconds", "development_mode"}));
  EXPECT_EQ(lines[0]["data"]["source"], file.string());
  // False is the default, since the file written above does not set mihomo_url_test_lazy.
  EXPECT_EQ(lines[0]["data"]["mihomo_url_test_lazy"], false);

  EXPECT_EQ(lines[1]["event"], "api.config.load_failed");
  EXPECT_EQ(lines[1]["level"], "ERROR");
  EXPECT_EQ(lines[1]["data"], (Json{{"source", (_root / "config" / "api.yaml").string()},
                                    {"error", "config/api.yaml 根节点必须是对象"}}));
  // When there is neither a library nor a file, source reads "unavailable".
  EXPECT_EQ(lines[2]["data"], (Json{{"source", "unavailable"}, {"error", "config/api.yaml 缺少必填字段"}}));
  // A load from the library alone reports source "dll-embedded", with the library's values such as
  // timeout 20.
  EXPECT_EQ(lines[3]["data"]["source"], "dll-embedded");
  EXPECT_EQ(lines[3]["data"]["request_timeout_seconds"], 20);
}

// The file shipped in the source tree must load with no library behind it. It must also spell out
// each optional key, so nothing it ships depends on a default.
TEST_F(ExternalApiConfigTest, ShippedConfigurationIsCompleteOnItsOwn) {
  const fs::path shipped = fs::path(MIRAXO_SOURCE_DIR) / "config" / "api.yaml";
  const auto c = ExternalApiConfig::fromSources(std::nullopt, shipped);
  EXPECT_FALSE(c.baseUrl.empty());
  EXPECT_FALSE(c.developmentMode);
  EXPECT_EQ(c.renewPlans.size(), 3u);
  const Json root =
      parseYamlText(std::string(std::istreambuf_iterator<char>(std::ifstream(shipped).rdbuf()), {}));
  for (const char* key : {"base_url", "support_chat_poll_interval_seconds", "mihomo_url_test_lazy",
                          "auto_protocol_fallback_timeout_seconds", "invite_base_url", "official_website_url",
                          "development_mode", "dev_unlock_password", "app_version", "app_name",
                          "app_display_name", "renew_plans", "rescue_urls"}) {
    EXPECT_TRUE(root.contains(key)) << key;
  }
}

}  // namespace
}  // namespace miraxo::api
