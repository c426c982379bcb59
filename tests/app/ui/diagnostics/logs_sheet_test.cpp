// The logs sheet: which category and level an entry counts under, what the
// sheet shows for a snapshot and the chosen filters, and its tools (reload,
// exit probe, clear) over a scripted core.
#include "app/ui/backends/logs/logs_sheet.h"

#include <unistd.h>

#include <fstream>

#include "diagnostics_fakes.h"

namespace miraxo::ui::testing {
namespace {

// Each case is checked on its own, so the order of the list shows which rule wins when one text
// matches several categories.
TEST(LogFilterTest, EntriesFallIntoTheFirstMatchingCategory) {
  struct Case {
    std::string message;
    std::string raw;
    LogCategory expected;
  };
  const std::vector<Case> cases = {
      {"[disconnect.flow.started]", "", LogCategory::disconnect},  // also holds "connect."
      {"用户主动断开", "", LogCategory::disconnect},
      {"connect.flow.completed", "", LogCategory::connect},
      {"系统代理已设置", "", LogCategory::connect},
      {"Auth.Login ok", "", LogCategory::auth},  // matched in lower case
      {"心跳请求成功。 [heartbeat.tick.success]", "", LogCategory::heartbeat},
      {"TUN mode on", "", LogCategory::tun},
      {"", "event=url_test.result", LogCategory::urlTest},  // the raw text counts too
      {"connection.health.auto_reconnect", "", LogCategory::urlTest},
      {"probe.exit_ip.started", "", LogCategory::probe},
      {"api.failover.l1_start", "", LogCategory::api},
      {"heartbeat.tick via api.user", "", LogCategory::heartbeat},  // earlier rule wins
      {"something else", "", LogCategory::other},
      {"", "", LogCategory::other},
  };
  for (const Case& c : cases) {
    // Message and raw text are both streamed so a failing case can be told apart, even when one of
    // them is empty.
    EXPECT_EQ(categorizeLogEntry(logEntry(c.message, "INFO", c.raw)), c.expected) << c.message << c.raw;
  }
}

// The filter reads a level without regard to case ("error" still counts as error), while the card
// tone needs the exact upper-case word; "WARNING" and the empty level are neither, so both land on
// info.
TEST(LogFilterTest, LevelsFilterCaseBlindButCardsColourOnlyExactLevels) {
  struct Case {
    std::string level;
    LogLevelFilter filter;
    LogLevelFilter tone;
  };
  for (const Case& c : {Case{"ERROR", LogLevelFilter::error, LogLevelFilter::error},
                        Case{"error", LogLevelFilter::error, LogLevelFilter::info},
                        Case{"WARN", LogLevelFilter::warn, LogLevelFilter::warn},
                        Case{"SUCCESS", LogLevelFilter::success, LogLevelFilter::success},
                        Case{"WARNING", LogLevelFilter::info, LogLevelFilter::info},
                        Case{"", LogLevelFilter::info, LogLevelFilter::info}}) {
    EXPECT_EQ(categorizeLogLevel(c.level), c.filter) << c.level;
    EXPECT_EQ(cardTone(c.level), c.tone) << c.level;
  }
}

// With kDefaultLogLimit the expected total of 300 means only the 300 newest entries, all connect
// lines, are kept; the 50 older heartbeat lines drop out of the list and every chip count.
TEST(LogFilterTest, TheLimitKeepsTheNewestEntriesForTheListAndEveryCount) {
  // 350 entries, oldest first: 50 heartbeat lines, then 300 connect lines.
  std::vector<core::ConnectionLogEntry> entries;
  for (int i = 0; i < 50; ++i) entries.push_back(logEntry("heartbeat.tick " + std::to_string(i)));
  for (int i = 0; i < 300; ++i) entries.push_back(logEntry("connect.step " + std::to_string(i), "ERROR"));

  const LogSheetView view =
      buildLogSheetView(entries, kDefaultLogLimit, LogCategory::all, LogLevelFilter::all);
  // total counts what the limit keeps, before any category or level filter applies.
  EXPECT_EQ(view.total, 300);
  ASSERT_EQ(view.entries.size(), 300u);
  EXPECT_EQ(view.entries.front().message, "connect.step 299");  // newest first
  // The chip lists start with {0, count} for all, followed by one chip per category or level that
  // actually occurs; absent ones get no chip.
  EXPECT_EQ(view.categories, (std::vector<LogChip>{{0, 300}, {static_cast<int>(LogCategory::connect), 300}}));
  EXPECT_EQ(view.levels, (std::vector<LogChip>{{0, 300}, {static_cast<int>(LogLevelFilter::error), 300}}));

  // A limit of 500 keeps all 350 entries; the heartbeat filter then narrows the list to the 50
  // heartbeat lines.
  const LogSheetView wider = buildLogSheetView(entries, 500, LogCategory::heartbeat, LogLevelFilter::all);
  EXPECT_EQ(wider.total, 350);
  EXPECT_EQ(wider.category, LogCategory::heartbeat);
  ASSERT_EQ(wider.entries.size(), 50u);
  // Levels count only the category's entries.
  EXPECT_EQ(wider.levels, (std::vector<LogChip>{{0, 50}, {static_cast<int>(LogLevelFilter::info), 50}}));
}

// No entry is a heartbeat and none is an error, so both chosen filters are not on offer and the
// view uses all instead.
TEST(LogFilterTest, AChoiceThatIsNotOfferedFallsBackToAll) {
  const std::vector<core::ConnectionLogEntry> entries = {logEntry("connect.a", "INFO"),
                                                         logEntry("auth.b", "WARN")};
  const LogSheetView view = buildLogSheetView(entries, 300, LogCategory::heartbeat, LogLevelFilter::error);
  EXPECT_EQ(view.category, LogCategory::all);
  EXPECT_EQ(view.level, LogLevelFilter::all);
  EXPECT_EQ(view.entries.size(), 2u);

  // An empty snapshot gives no chips at all, not even the one for all.
  const LogSheetView none = buildLogSheetView({}, 300, LogCategory::all, LogLevelFilter::all);
  EXPECT_EQ(none.total, 0);
  EXPECT_TRUE(none.categories.empty());
  EXPECT_TRUE(none.levels.empty());
}

class LogsSheetTest : public DiagnosticsTest {
 protected:
  LogsSheetTest() {
    sheet = std::make_unique<LogsSheetBackend>();
    sheet->setTools(tools.get());
  }
  // Builds a log snapshot from entries and an optional problem text that the core reports
  // alongside them.
  static core::ConnectionLogSnapshot snapshot(std::vector<core::ConnectionLogEntry> entries,
                                              std::optional<std::string> error = std::nullopt) {
    core::ConnectionLogSnapshot s;
    s.entries = std::move(entries);
    s.error = std::move(error);
    return s;
  }
  // Reads only the label of each chip map, in the order the backend lists them.
  QStringList chipLabels(const QVariantList& chips) const {
    QStringList out;
    for (const QVariant& c : chips) out.append(c.toMap().value("label").toString());
    return out;
  }
  std::unique_ptr<LogsSheetBackend> sheet;
};

// Trace: the first reload waits 2s and the second 1s, so at one second the newer read lands and at
// two seconds the older one finishes and must be discarded.
TEST_F(LogsSheetTest, AStaleReadNeverReplacesANewerOne) {
  core->logReads = {{2s, snapshot({logEntry("connect.old")}), ""},
                    {1s, snapshot({logEntry("auth.new")}), ""}};
  sheet->reload();
  sheet->reload();
  scheduler.advance(1s);
  // Loading ends when the newest request finishes, even though the older read is still pending.
  EXPECT_FALSE(sheet->loading());
  ASSERT_EQ(sheet->view().entries.size(), 1u);
  EXPECT_EQ(sheet->view().entries[0].message, "auth.new");
  scheduler.advance(1s);  // the first read ends late and is dropped
  EXPECT_EQ(sheet->view().entries[0].message, "auth.new");
}

// The three reads return heartbeat plus connect, then connect only, then both again, in that
// order.
TEST_F(LogsSheetTest, TheSelectionSurvivesAReloadWithoutItsEntries) {
  core->logReads = {{0ms, snapshot({logEntry("heartbeat.tick"), logEntry("connect.a")}), ""},
                    {0ms, snapshot({logEntry("connect.a")}), ""},
                    {0ms, snapshot({logEntry("heartbeat.tick"), logEntry("connect.a")}), ""}};
  sheet->reload();
  scheduler.runPending();
  sheet->chooseCategory(static_cast<int>(LogCategory::heartbeat));
  EXPECT_EQ(sheet->shownCount(), 1);
  EXPECT_EQ(chipLabels(sheet->categoryChips()), (QStringList{"All 2", "Connect 1", "Heartbeat 1"}));

  sheet->reload();  // after a clear: no heartbeat entries
  scheduler.runPending();
  // The view falls back to all while the sheet keeps the heartbeat choice, so the third reload,
  // which brings heartbeat entries back, shows that category again.
  EXPECT_EQ(sheet->view().category, LogCategory::all);
  EXPECT_EQ(sheet->selectedCategory(), LogCategory::heartbeat);
  EXPECT_EQ(chipLabels(sheet->categoryChips()), (QStringList{"All 1", "Connect 1"}));

  sheet->reload();
  scheduler.runPending();
  EXPECT_EQ(sheet->view().category, LogCategory::heartbeat);
  EXPECT_EQ(sheet->shownCount(), 1);
}

// A thrown read error and a snapshot that carries its own problem text are reported through two
// different properties.
TEST_F(LogsSheetTest, ReadFailuresAndSnapshotProblemsAreShown) {
  core->logReads = {{0ms, {}, "library gone"}, {0ms, snapshot({}, "core log unavailable"), ""}};
  sheet->reload();
  scheduler.runPending();
  // The thrown text is shown after the "Failed to read logs: " prefix.
  EXPECT_EQ(sheet->readError(), "Failed to read logs: library gone");
  sheet->reload();  // the header stays usable
  scheduler.runPending();
  // A successful read clears the earlier read error even though the snapshot itself reports a
  // problem.
  EXPECT_EQ(sheet->readError(), "");
  EXPECT_EQ(sheet->snapshotError(), "core log unavailable");
  EXPECT_EQ(sheet->total(), 0);
  // The limit choices stay on offer when there are no entries at all.
  EXPECT_EQ(chipLabels(sheet->limitChips()), (QStringList{"Latest 100", "Latest 300", "Latest 500"}));
}

TEST_F(LogsSheetTest, TheExitProbeLogsItsStepsReloadsAndTellsTheResult) {
  struct Case {
    const char* name;
    Answer<core::ExitIpProbeResult> probe;
    std::string endEvent;
    controller::LogLevel endLevel;
    controller::AppNoticeType notice;
    std::string title;
    std::string message;
  };
  // Each scripted result is written as {address, number, optional error}; the expected notices
  // show the address and the number as the elapsed milliseconds.
  const std::vector<Case> cases = {
      {"address",
       {0ms, {"203.0.113.7", 88, std::nullopt}, ""},
       "probe.exit_ip.completed",
       controller::LogLevel::info,
       controller::AppNoticeType::success,
       "Exit probe done",
       "IP: 203.0.113.7, elapsed 88ms"},
      {"no address",
       {0ms, {"", 42, std::nullopt}, ""},
       "probe.exit_ip.completed",
       controller::LogLevel::info,
       controller::AppNoticeType::success,
       "Exit probe done",
       "No IP returned, elapsed 42ms"},
      {"error answer",
       {0ms, {"", 15, std::string("proxy not running")}, ""},
       "probe.exit_ip.failed",
       controller::LogLevel::warn,
       controller::AppNoticeType::failure,
       "Exit probe failed",
       ""},
      {"call fails",
       {0ms, {}, "worker died"},
       "probe.exit_ip.failed",
       controller::LogLevel::error,
       controller::AppNoticeType::failure,
       "Exit probe failed",
       ""},
  };
  for (const Case& c : cases) {
    // Cleared on each pass so that indexes 0 and 1 refer only to the current case.
    lines.clear();
    notices.clear();
    core->probe = c.probe;
    // The delay is forced to one second so probing() can be seen true before time moves.
    core->probe.delay = 1s;
    const int readsBefore = core->logCalls;
    sheet->probeExitIp();
    EXPECT_TRUE(sheet->probing()) << c.name;
    scheduler.advance(1s);
    EXPECT_FALSE(sheet->probing()) << c.name;
    // Every outcome, failed ones included, is followed by exactly one log reload.
    EXPECT_EQ(core->logCalls, readsBefore + 1) << c.name;
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0].event, "probe.exit_ip.started") << c.name;
    EXPECT_EQ(lines[0].data, (Json{{"source", "logs_sheet"}})) << c.name;
    EXPECT_EQ(lines[1].event, c.endEvent) << c.name;
    EXPECT_EQ(lines[1].level, c.endLevel) << c.name;
    EXPECT_EQ(lines[1].data.value("source", ""), "logs_sheet") << c.name;
    ASSERT_EQ(notices.size(), 1u) << c.name;
    EXPECT_EQ(notices[0].type, c.notice) << c.name;
    EXPECT_EQ(notices[0].title, c.title) << c.name;
    // Failure messages are only required to be non-empty, since their wording comes from the
    // friendly error text.
    if (!c.message.empty())
      EXPECT_EQ(notices[0].message, c.message) << c.name;
    else
      EXPECT_FALSE(notices[0].message.empty()) << c.name;
  }
  // After the loop, lines hold the last case, where the call itself threw: elapsed_ms is 0 and the
  // thrown text is logged under error.
  EXPECT_EQ(lines[1].data.value("elapsed_ms", -1), 0);  // a failed call took no measured time
  EXPECT_EQ(lines[1].data.value("error", ""), "worker died");
}

// The second call while one probe runs is ignored: one notice and two log lines come from two
// calls.
TEST_F(LogsSheetTest, ASecondProbeWhileOneRunsDoesNothingAndAClosedSheetShowsNothing) {
  core->probe = {1s, {"198.51.100.2", 5, std::nullopt}, ""};
  sheet->probeExitIp();
  sheet->probeExitIp();
  scheduler.advance(1s);
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(lines.size(), 2u);

  sheet->probeExitIp();
  // Destroying the sheet mid-probe must not produce a notice, yet the tools still log the outcome.
  sheet.reset();  // closed while the probe runs
  scheduler.advance(1s);
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(lines.back().event, "probe.exit_ip.completed");  // the log still tells what happened
}

// Runs the clear against a real folder with plain files, a nested folder, a file outside it and a
// symbolic link pointing outside.
class ClearLogsTest : public LogsSheetTest {
 protected:
  ClearLogsTest() {
    // Under the (private) home folder: the clear only works in folders that
    // nobody else could have prepared.
    const char* home = std::getenv("HOME");
    // The process id in the folder name keeps parallel test runs apart, and remove_all drops
    // anything a previous run left behind.
    root = std::filesystem::path(home ? home : std::filesystem::temp_directory_path().string()) /
           ("clear-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "log" / "nested");
    std::filesystem::create_directories(root / "elsewhere");
    write(root / "log" / "rivuduzedi_duv.iva");
    write(root / "log" / "zurazozuror.log");
    write(root / "log" / "nested" / "keep.log");
    write(root / "elsewhere" / "precious.txt");
    // link.log sits in the log folder but points at the file outside it.
    std::filesystem::create_symlink(root / "elsewhere" / "precious.txt", root / "log" / "link.log");
    // The tools were built before the folder existed: rebuild them over it.
    controller::DiagnosticsDeps deps;
    deps.core = core;
    // Log lines are dropped here; only notices are checked by these tests.
    deps.log = [](controller::LogLevel, const std::string&, const Json&) {};
    deps.friendly = [](const std::exception_ptr& failure, controller::UserFacingOperation operation) {
      return controller::friendlyUserErrorMessage(failure, AppL10n::of(AppLanguage::en), operation);
    };
    deps.notice = [this](controller::AppNoticeType type, const std::string& title,
                         const std::string& message) {
      notices.push_back({type, title, message});
    };
    deps.l10n = []() -> const AppL10n& { return AppL10n::of(AppLanguage::en); };
    // Unlike the base fixture, these tools point at the prepared log folder; no failover runner is
    // set.
    deps.logFolder = root / "log";
    tools = std::make_unique<controller::DiagnosticsTools>(std::move(deps));
    // The sheet must be moved to the new tools, since the old instance is destroyed by the
    // assignment above.
    sheet->setTools(tools.get());
  }
  ~ClearLogsTest() override { std::filesystem::remove_all(root); }
  static void write(const std::filesystem::path& file) { std::ofstream(file) << "line\n"; }
  bool exists(const std::filesystem::path& p) const {
    // symlink_status looks at a link itself, so an existing link counts even if its target is
    // gone, and nothing is followed.
    return std::filesystem::exists(std::filesystem::symlink_status(p));
  }
  std::filesystem::path root;
};

// The core's clear succeeds, then only regular files directly in the log folder go: the nested
// folder's file and the file behind the link remain.
TEST_F(ClearLogsTest, ASuccessfulClearDeletesOnlyThePlainFilesOfTheLogFolder) {
  const int readsBefore = core->logCalls;
  sheet->clearLogs();
  scheduler.runPending();
  EXPECT_FALSE(sheet->clearing());
  EXPECT_EQ(core->clearCalls, 1);
  EXPECT_FALSE(exists(root / "log" / "rivuduzedi_duv.iva"));
  EXPECT_FALSE(exists(root / "log" / "zurazozuror.log"));
  EXPECT_TRUE(exists(root / "log" / "nested" / "keep.log"));
  EXPECT_TRUE(exists(root / "elsewhere" / "precious.txt"));  // never followed through the link
  // One reload follows the clear.
  EXPECT_EQ(core->logCalls, readsBefore + 1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].type, controller::AppNoticeType::success);
  EXPECT_EQ(notices[0].title, "Logs cleared");
  EXPECT_EQ(notices[0].message, "Connection log has been successfully cleared.");
}

// When the core refuses, no file is touched and the failure notice is shown instead of success.
TEST_F(ClearLogsTest, ARefusedClearLeavesEveryFileAndSaysSo) {
  core->clearError = "log file busy";
  sheet->clearLogs();
  scheduler.runPending();
  EXPECT_FALSE(sheet->clearing());
  EXPECT_TRUE(exists(root / "log" / "rivuduzedi_duv.iva"));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].type, controller::AppNoticeType::failure);
  EXPECT_EQ(notices[0].title, "Clear failed");
}

}  // namespace
}  // namespace miraxo::ui::testing
