/*
 * Tests the Linux autostart backend XdgAutostart, which writes or removes a desktop entry named
 * after the app in a given folder, with Exec pointing at a given program. The file also tests
 * installedExecutableAt and normalizeErrorText. The autostart calls return QCoro tasks, and the
 * run helpers await them in a coroutine started inline, then return the result or rethrow the
 * captured exception. Each fixture test works in its own folder, under MIRAXO_TEST_TMP or the
 * system temp folder, named after the test and removed before and after it.
 */
#include "app/platform/launch_at_startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <sstream>

#include "app/platform/executable_path.h"
#include "app/platform/linux/xdg_autostart.h"
#include "app/platform/state_error.h"

namespace miraxo::platform {
namespace {

namespace fs = std::filesystem;

// The autostart operations finish without suspending; run them to the end.
template <typename T>
T run(QCoro::Task<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  // The exception is caught inside the coroutine and rethrown on the caller's stack, so
  // EXPECT_THROW can see it.
  [](QCoro::Task<T> t, std::optional<T>& o, std::exception_ptr& f) -> QCoro::Task<void> {
    try {
      o = co_await t;
    } catch (...) {
      f = std::current_exception();
    }
  }(std::move(task), out, failure);
  if (failure) std::rethrow_exception(failure);
  return *out;
}

// Adapts a void task to the value overload by awaiting it and returning a dummy true, which reuses
// that overload's exception handling.
void run(QCoro::Task<void> task) {
  run([](QCoro::Task<void> t) -> QCoro::Task<bool> {
    co_await t;
    co_return true;
  }(std::move(task)));
}

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& file, const std::string& text) {
  // Parent folders are made first, so tests can seed entries before any launcher has created the
  // folder.
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

class AutostartTest : public ::testing::Test {
 protected:
  AutostartTest() {
    const char* tmp = std::getenv("MIRAXO_TEST_TMP");
    home = fs::path(tmp ? tmp : fs::temp_directory_path().string()) /
           ("autostart-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(home);
    // dir itself is not created here, so the first enable must create it.
    dir = home / "autostart";
  }
  ~AutostartTest() override { fs::remove_all(home); }
  fs::path home;
  fs::path dir;
};

TEST_F(AutostartTest, EnableWritesOneEntryThatStartsTheRunningProgram) {
  XdgAutostart launcher(dir, "/opt/miraxo vpn/miraxovpn");
  EXPECT_FALSE(run(launcher.isEnabled("MiraxoVPN")));
  run(launcher.setEnabled(true, "MiraxoVPN"));
  // A repeated enable must not add a second file; the count below stays exactly one.
  run(launcher.setEnabled(true, "MiraxoVPN"));
  EXPECT_TRUE(run(launcher.isEnabled("MiraxoVPN")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // A path with a space is quoted in Exec, and the line ends right after the closing quote.
  EXPECT_NE(read(dir / "MiraxoVPN.desktop").find("Exec=\"/opt/miraxo vpn/miraxovpn\"\n"), std::string::npos);

  // The program moved: the next enable re-points the entry.
  XdgAutostart moved(dir, "/usr/local/bin/miraxovpn");
  run(moved.setEnabled(true, "MiraxoVPN"));
  EXPECT_NE(read(dir / "MiraxoVPN.desktop").find("Exec=\"/usr/local/bin/miraxovpn\""), std::string::npos);
}

TEST_F(AutostartTest, DisableRemovesAndAnAbsentEntryIsFine) {
  XdgAutostart launcher(dir, "/usr/bin/miraxovpn");
  run(launcher.setEnabled(false, "MiraxoVPN"));  // nothing there: still a success
  run(launcher.setEnabled(true, "MiraxoVPN"));
  run(launcher.setEnabled(false, "MiraxoVPN"));
  EXPECT_FALSE(fs::exists(dir / "MiraxoVPN.desktop"));
  EXPECT_FALSE(run(launcher.isEnabled("MiraxoVPN")));
}

TEST_F(AutostartTest, HiddenEntryCountsAsDisabled) {
  write(dir / "MiraxoVPN.desktop",
        "[Desktop Entry]\nType=Application\nExec=/usr/bin/miraxovpn\nHidden=true\n");
  XdgAutostart launcher(dir, "/usr/bin/miraxovpn");
  EXPECT_FALSE(run(launcher.isEnabled("MiraxoVPN")));
}

// A desktop entry's Exec value is read as a string value first (\\ \n ...)
// and then as quoted arguments, so a backslash the quoting needs is written
// twice, and a literal one four times.
TEST_F(AutostartTest, ExecArgumentFollowsTheDesktopEntryQuoting) {
  // Following the rule above, a quote, dollar or backtick gets one quoting backslash, written as
  // two. A percent sign is doubled, and a newline becomes backslash-n.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/miraxo vpn/miraxovpn", R"(Exec="/opt/miraxo vpn/miraxovpn")"},
      {"/o/a\"b$c%d/x", R"(Exec="/o/a\\"b\\$c%%d/x")"},
      {"/o/back\\slash/x", R"(Exec="/o/back\\\\slash/x")"},
      {"/o/tick`/x", R"(Exec="/o/tick\\`/x")"},
      {"/o/line\nbreak/x", R"(Exec="/o/line\nbreak/x")"},
  };
  for (const auto& [program, line] : cases) {
    XdgAutostart launcher(dir, program);
    run(launcher.setEnabled(true, "MiraxoVPN"));
    EXPECT_NE(read(dir / "MiraxoVPN.desktop").find("\n" + line + "\n"), std::string::npos) << program;
  }
}

TEST_F(AutostartTest, NameCannotLeaveTheFolderOrAddLines) {
  XdgAutostart launcher(dir, "/usr/bin/miraxovpn");
  run(launcher.setEnabled(true, "../evil"));
  // Slashes in the name become underscores, so "../evil" stays inside dir as ".._evil.desktop".
  EXPECT_TRUE(fs::exists(dir / ".._evil.desktop"));
  EXPECT_FALSE(fs::exists(home / "evil.desktop"));
  run(launcher.setEnabled(true, "App\nExec=/bin/sh"));
  const std::string entry = read(dir / "App\nExec=_bin_sh.desktop");
  // The Name line keeps the newline escaped as backslash-n, and no line may begin with the
  // injected Exec text.
  EXPECT_NE(entry.find("\nName=App\\nExec=/bin/sh\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("\nExec=/bin/sh"), std::string::npos) << entry;
}

// Without a program that only the user or root can replace, enabling fails
// and the entry there stays as it was.
TEST_F(AutostartTest, NoTrustworthyProgramLeavesTheEntryAlone) {
  XdgAutostart installed(dir, "/usr/bin/miraxovpn");
  run(installed.setEnabled(true, "MiraxoVPN"));
  const std::string before = read(dir / "MiraxoVPN.desktop");
  // An empty program path means no installed program. Enabling must throw StateError before
  // touching the file, while disabling still removes it.
  XdgAutostart unknown(dir, fs::path());
  EXPECT_THROW(run(unknown.setEnabled(true, "MiraxoVPN")), StateError);
  EXPECT_EQ(read(dir / "MiraxoVPN.desktop"), before);
  run(unknown.setEnabled(false, "MiraxoVPN"));
  EXPECT_FALSE(fs::exists(dir / "MiraxoVPN.desktop"));
}

TEST_F(AutostartTest, InstalledProgramIsOneNoOtherAccountCanReplace) {
  // /proc/self/exe gives the test binary's real path; the rest of the test runs only if that
  // binary qualifies.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  if (!installedExecutableAt(self))
    GTEST_SKIP() << "the test program itself lies in a folder others can change: " << self;
  EXPECT_EQ(installedExecutableAt(self), self);
  // Replaced while running (an update): the program now at that path.
  EXPECT_EQ(installedExecutableAt(self.string() + " (deleted)"), self);
  // A copy under the shared temporary folder (writable by everyone).
  fs::create_directories(home);
  fs::copy_file(self, home / "copy");
  // A copy under the temp folder is rejected, as are a missing file, a folder and a relative path
  // below.
  EXPECT_EQ(installedExecutableAt(home / "copy"), std::nullopt);
  EXPECT_EQ(installedExecutableAt(self.parent_path() / "no-such-program"), std::nullopt);
  EXPECT_EQ(installedExecutableAt(self.parent_path()), std::nullopt);
  EXPECT_EQ(installedExecutableAt("relative/program"), std::nullopt);
}

TEST_F(AutostartTest, CleanupRemovesOnlyStaleHelperEntries) {
  // Only the entry whose Exec names the old helper is expected to go; an unrelated Exec and a
  // match only in Name are kept.
  write(dir / "old-helper.desktop", "[Desktop Entry]\nExec=\"C:/Apps/MiraxoVPN_TUN/helper.exe\" --run\n");
  write(dir / "other.desktop", "[Desktop Entry]\nExec=/usr/bin/othertool\n");
  write(dir / "name-only.desktop", "[Desktop Entry]\nName=miraxovpn_tun\nExec=/usr/bin/x\n");
  XdgAutostart launcher(dir, "/usr/bin/miraxovpn");
  run(launcher.cleanupStaleEntries());
  EXPECT_FALSE(fs::exists(dir / "old-helper.desktop"));
  EXPECT_TRUE(fs::exists(dir / "other.desktop"));
  EXPECT_TRUE(fs::exists(dir / "name-only.desktop"));

  XdgAutostart missing(home / "nowhere", "/usr/bin/miraxovpn");
  run(missing.cleanupStaleEntries());  // no folder: nothing to do, no failure
}

TEST(NormalizeErrorText, StripsOnePrefixEachAndFallsBack) {
  // Blank text takes the default message. Each known prefix is stripped once, in order, so a
  // doubled "StateError:" keeps one copy. Text left empty after stripping takes the fallback.
  EXPECT_EQ(normalizeErrorText(std::string("  ")), "操作失败");
  EXPECT_EQ(normalizeErrorText(std::string(""), "Setup failed"), "Setup failed");
  EXPECT_EQ(normalizeErrorText(std::string("Exception: StateError: Unsupported operation:  denied ")),
            "denied");
  EXPECT_EQ(normalizeErrorText(std::string("StateError: StateError: x")), "StateError: x");
  EXPECT_EQ(normalizeErrorText(std::make_exception_ptr(StateError("Exception:")), "fb"), "fb");
}

}  // namespace
}  // namespace miraxo::platform
