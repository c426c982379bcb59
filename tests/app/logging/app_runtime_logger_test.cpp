/*
 * Exercises AppRuntimeLogger and clearLogFolder. The logger writes a line only when both the
 * runtime flag (setDeveloperMode) and development_mode in conf/config/api.yaml are on. The file is
 * read once, and a failed read stays cached until resetForTesting. Further tests cover the
 * JSON-lines format with masked secrets, whole lines under concurrent writers, and how the log
 * folder is chosen and refused. Tests change the process-wide working directory, so the fixture
 * puts it back.
 */
#include "app/logging/app_runtime_logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/logging/runtime_log_file.h"

namespace miraxo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Each test gets  <tmp>/<test>/{conf/config/api.yaml, work/...}  and runs
// with the working directory in work/ (or below it).
class AppRuntimeLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _previousCwd = fs::current_path();
    // MIRAXO_TEST_TMP overrides the system temporary folder. Each test uses its own subfolder
    // named after the test.
    const char* base = std::getenv("MIRAXO_TEST_TMP");
    _root = fs::path(base ? base : fs::temp_directory_path().c_str()) /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Removes leftovers from an earlier run before recreating the layout.
    fs::remove_all(_root);
    fs::create_directories(_root / "conf" / "config");
    fs::create_directories(_root / "work");
    fs::current_path(_root / "work");
    // Points the configuration search at this test's conf folder and clears any cached settings
    // and flag.
    AppRuntimeLogger::resetForTesting(std::vector<fs::path>{_root / "conf"});
  }
  void TearDown() override {
    fs::current_path(_previousCwd);
    // Clears the state again so the next test starts without a cached load or a set flag.
    AppRuntimeLogger::resetForTesting();
  }

  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next call reads it.
  void writeConfig(const std::string& yaml) { std::ofstream(_root / "conf" / "config" / "api.yaml") << yaml; }

  static std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    // getline splits on '\n'. A final newline does not produce an empty last element, so the sizes
    // below count real lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path logFile() const { return _root / "work" / "log" / "rivuduzedi_duv.iva"; }

  fs::path _previousCwd;
  fs::path _root;
};

// Only a string that trims and case-folds to "true" counts. The YAML booleans yes, on and 1 do
// not. A non-scalar value, a list at the root, malformed YAML or an empty file all give false.
TEST_F(AppRuntimeLoggerTest, DevelopmentModeSettingFromTheFile) {
  struct Case {
    const char* yaml;
    bool expected;
  } cases[] = {
      {"development_mode: true\n", true},
      {"development_mode: TRUE\n", true},
      {"development_mode: \"  TrUe \"\n", true},
      {"development_mode: ' true'\n", true},
      {"development_mode: false\n", false},
      {"development_mode: yes\n", false},
      {"development_mode: on\n", false},
      {"development_mode: 1\n", false},
      {"development_mode:\n", false},
      {"development_mode: [true]\n", false},
      {"other: true\n", false},
      {"- development_mode: true\n", false},  // root is a list
      {"development_mode: [true\n", false},   // malformed
      {"", false},
  };
  const fs::path file = _root / "conf" / "config" / "api.yaml";
  for (const auto& c : cases) {
    writeConfig(c.yaml);
    EXPECT_EQ(AppRuntimeLogger::readSettingsFile(file).developmentMode, c.expected) << c.yaml;
  }
  EXPECT_FALSE(AppRuntimeLogger::readSettingsFile(std::nullopt).developmentMode);
  EXPECT_FALSE(AppRuntimeLogger::readSettingsFile(_root / "missing.yaml").developmentMode);
}

// The file says on, but the flag is still off after reset, so not even the log folder is created.
TEST_F(AppRuntimeLoggerTest, WritesNothingWhileTheFlagIsOff) {
  writeConfig("development_mode: true\n");
  AppRuntimeLogger::info("connect.flow.started", {{"a", 1}});
  AppRuntimeLogger::error("connect.flow.failed");
  EXPECT_FALSE(fs::exists(_root / "work" / "log"));
}

TEST_F(AppRuntimeLoggerTest, WritesNothingWhenTheFileSaysOffOrIsMissing) {
  AppRuntimeLogger::setDeveloperMode(true);
  AppRuntimeLogger::info("connect.flow.started");  // no configuration anywhere
  EXPECT_FALSE(fs::exists(_root / "work" / "log"));

  // The failed load was cached: a file appearing later changes nothing.
  writeConfig("development_mode: true\n");
  AppRuntimeLogger::info("connect.flow.started");
  EXPECT_FALSE(fs::exists(_root / "work" / "log"));
}

TEST_F(AppRuntimeLoggerTest, LineFormatKeyOrderUtf8AndMaskedSecrets) {
  writeConfig("development_mode: true\n");
  AppRuntimeLogger::setDeveloperMode(true);
  AppRuntimeLogger::info(
      "auth.login.started",
      {{"username", "小明"}, {"password", "hunter22"}, {"nested", {{"access_token", "abcdef"}}}});
  AppRuntimeLogger::warn("custom.event");
  AppRuntimeLogger::error("api.request", {{"path", "/api/user/regions"}});

  std::ifstream in(logFile(), std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  const std::string text = raw.str();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("\\u"), std::string::npos) << "non-ASCII must be written as UTF-8";
  EXPECT_NE(text.find("开始登录。"), std::string::npos);
  EXPECT_EQ(text.find("hunter22"), std::string::npos);
  EXPECT_EQ(text.find("abcdef"), std::string::npos);

  const auto lines = readLines(logFile());
  ASSERT_EQ(lines.size(), 3u);
  // The timestamp has millisecond or microsecond precision and no zone suffix.
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(\d{3})?)");
  const char* levels[] = {"INFO", "WARN", "ERROR"};
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json line = Json::parse(lines[i]);
    std::vector<std::string> keys;
    for (const auto& [k, v] : line.items()) keys.push_back(k);
    // ordered_json keeps the keys in file order, so this checks the written key order.
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "event", "message", "data"}));
    EXPECT_TRUE(std::regex_match(line["timestamp"].get<std::string>(), stamp)) << line["timestamp"];
    EXPECT_EQ(line["level"], levels[i]);
  }
  const Json first = Json::parse(lines[0]);
  EXPECT_EQ(first["message"], "开始登录。");
  EXPECT_EQ(first["data"]["username"], "小明");
  EXPECT_EQ(first["data"]["password"], "h******2");
  EXPECT_EQ(first["data"]["nested"]["access_token"], "a****f");
  const Json second = Json::parse(lines[1]);
  // A call without data writes data as null. An event with no known wording uses the event name as
  // its message.
  EXPECT_TRUE(second["data"].is_null());
  EXPECT_EQ(second["message"], "custom.event");
  EXPECT_EQ(Json::parse(lines[2])["message"], "正在请求接口：/api/user/regions");
}

// e.one and e.two are written, because the rewritten file is not reread. e.three is dropped while
// the flag is off, and e.four is written, giving 3 lines.
TEST_F(AppRuntimeLoggerTest, SettingsAreReadOncePerProcessAndTheFlagActsAtOnce) {
  writeConfig("development_mode: true\n");
  AppRuntimeLogger::setDeveloperMode(true);
  AppRuntimeLogger::info("e.one");
  writeConfig("development_mode: false\n");  // takes effect only at the next start
  AppRuntimeLogger::info("e.two");
  AppRuntimeLogger::setDeveloperMode(false);
  AppRuntimeLogger::info("e.three");
  AppRuntimeLogger::setDeveloperMode(true);
  AppRuntimeLogger::info("e.four");
  const auto lines = readLines(logFile());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Json::parse(lines[2])["event"], "e.four");
}

// 8 threads × 25 calls = 200 lines. The 3000-character payload makes each line long, so
// interleaved writes would break the JSON that accept checks.
TEST_F(AppRuntimeLoggerTest, ConcurrentFirstWritersShareTheLoadAndWriteWholeLines) {
  writeConfig("development_mode: true\n");
  AppRuntimeLogger::setDeveloperMode(true);
  const std::string payload(3000, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < 25; ++i) AppRuntimeLogger::info("bulk", {{"t", t}, {"i", i}, {"p", payload}});
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = readLines(logFile());
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& line : lines) EXPECT_TRUE(Json::accept(line)) << line.substr(0, 80);
}

TEST_F(AppRuntimeLoggerTest, LogFolderSearchPrefersAnAncestorAndToleratesFailures) {
  writeConfig("development_mode: true\n");
  AppRuntimeLogger::setDeveloperMode(true);

  // Ancestor log folder wins over creating one here.
  fs::create_directories(_root / "work" / "log");
  fs::create_directories(_root / "work" / "a" / "b");
  fs::current_path(_root / "work" / "a" / "b");
  AppRuntimeLogger::info("e.ancestor");
  EXPECT_FALSE(fs::exists(_root / "work" / "a" / "b" / "log"));
  EXPECT_EQ(readLines(logFile()).size(), 1u);

  // Without one anywhere above, "log" is created in the working directory.
  fs::remove_all(_root / "work" / "log");
  // Skips the rest if a "log" folder above the temporary root would be found first, since that
  // would change where lines go.
  if (findRuntimeLogDirectory(_root / "work") != _root / "work" / "log") {
    GTEST_SKIP() << "a 'log' folder exists above the test folder";
  }
  AppRuntimeLogger::info("e.created");
  EXPECT_EQ(readLines(_root / "work" / "a" / "b" / "log" / "rivuduzedi_duv.iva").size(), 1u);

  // "log" is a plain file: the folder cannot be made, the line is lost quietly.
  fs::current_path(_root / "work");
  // A plain file named "log" stops the folder being made; the call must still not throw.
  std::ofstream(_root / "work" / "log") << "not a folder";
  EXPECT_NO_THROW(AppRuntimeLogger::info("e.lost"));
  // And a log file that is a folder cannot be opened for append.
  fs::remove(_root / "work" / "log");
  // A folder at the log file's path cannot be opened for append; it must survive unchanged.
  fs::create_directories(logFile());
  EXPECT_NO_THROW(AppRuntimeLogger::info("e.lost"));
  EXPECT_TRUE(fs::is_directory(logFile()));
}

// Another account's folders are played by chown, which needs root.
TEST_F(AppRuntimeLoggerTest, PlantedLogFoldersAndLinksAreNeverWrittenThrough) {
  // chown to another owner needs root, so the whole test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another owner";
  writeConfig("development_mode: true\n");
  AppRuntimeLogger::setDeveloperMode(true);
  fs::create_directories(_root / "work" / "a");
  fs::current_path(_root / "work" / "a");
  const fs::path here = _root / "work" / "a" / "log" / "rivuduzedi_duv.iva";

  // Another account's "log" above the working folder is passed over.
  const fs::path planted = _root / "work" / "log";
  fs::create_directories(planted);
  ASSERT_EQ(::chown(planted.c_str(), 5353, 5353), 0);
  AppRuntimeLogger::info("e.one");
  // The ancestor owned by another account is passed over, and a log folder is made in the working
  // directory instead.
  EXPECT_FALSE(fs::exists(planted / "rivuduzedi_duv.iva"));
  EXPECT_EQ(readLines(here).size(), 1u);

  // A log folder inside a world-writable folder is passed over too.
  fs::remove_all(_root / "work" / "a" / "log");
  ASSERT_EQ(::chown(planted.c_str(), 0, 0), 0);
  // The parent becomes world-writable with the sticky bit. A root-owned log inside it is still
  // refused.
  ASSERT_EQ(::chmod((_root / "work").c_str(), 01777), 0);
  fs::current_path(_root / "work" / "a");
  AppRuntimeLogger::info("e.two");
  EXPECT_FALSE(fs::exists(planted / "rivuduzedi_duv.iva"));
  EXPECT_EQ(readLines(here).size(), 1u);
  // Restores the mode so the remaining steps and cleanup run under normal permissions.
  ASSERT_EQ(::chmod((_root / "work").c_str(), 0755), 0);

  // A log file that is a link is not followed.
  fs::remove_all(planted);
  const fs::path victim = _root / "victim";
  std::ofstream(victim) << "keep\n";
  fs::remove(here);
  fs::create_symlink(victim, here);
  AppRuntimeLogger::info("e.three");
  // The link target keeps its single original line.
  EXPECT_EQ(readLines(victim), std::vector<std::string>{"keep"});

  // Our own "log" that another account made is not written into either.
  fs::remove_all(_root / "work" / "a" / "log");
  fs::create_directories(_root / "work" / "a" / "log");
  // The working directory's own log folder, owned by another account, is refused too. No log file
  // appears in it.
  ASSERT_EQ(::chown((_root / "work" / "a" / "log").c_str(), 5353, 5353), 0);
  AppRuntimeLogger::info("e.four");
  EXPECT_FALSE(fs::exists(here));
}

TEST_F(AppRuntimeLoggerTest, ClearingALogFolderDeletesOnlyItsOwnPlainFiles) {
  const fs::path log = _root / "app" / "log";
  fs::create_directories(log / "sub");
  const fs::path outside = _root / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "precious.txt") << "x";
  std::ofstream(log / "a.log") << "a";
  std::ofstream(log / "b.log") << "b";
  std::ofstream(log / "sub" / "c.log") << "c";
  fs::create_symlink(outside / "precious.txt", log / "link.log");

  // Only a.log and b.log are removed. The file in the subfolder and the link stay, as does the
  // link's target.
  EXPECT_EQ(clearLogFolder(log), 2u);
  EXPECT_FALSE(fs::exists(log / "a.log"));
  EXPECT_TRUE(fs::exists(log / "sub" / "c.log"));
  EXPECT_TRUE(fs::is_symlink(log / "link.log"));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));

  // A log folder that is a link leads elsewhere: nothing is deleted there.
  const fs::path linked = _root / "app2" / "log";
  fs::create_directories(linked.parent_path());
  fs::create_directory_symlink(outside, linked);
  // A log path that is a folder link deletes nothing. A missing folder also gives 0.
  EXPECT_EQ(clearLogFolder(linked), 0u);
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_EQ(clearLogFolder(_root / "missing"), 0u);

  // The checks above already ran; only the ownership case needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another owner";
  std::ofstream(log / "d.log") << "d";
  ASSERT_EQ(::chown(log.c_str(), 5353, 5353), 0);
  // A folder owned by another account is left untouched.
  EXPECT_EQ(clearLogFolder(log), 0u);
  EXPECT_TRUE(fs::exists(log / "d.log"));
}

}  // namespace
}  // namespace miraxo
