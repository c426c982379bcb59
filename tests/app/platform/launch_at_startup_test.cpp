#include "app/platform/launch_at_startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <sstream>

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
  run(launcher.setEnabled(true, "MiraxoVPN"));
  EXPECT_TRUE(run(launcher.isEnabled("MiraxoVPN")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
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

TEST_F(AutostartTest, ExecArgumentIsQuotedAndNameCannotLeaveTheFolder) {
  XdgAutostart launcher(dir, "/tmp/a\"b$c%d/miraxovpn");
  run(launcher.setEnabled(true, "../evil"));
  EXPECT_TRUE(fs::exists(dir / ".._evil.desktop"));
  EXPECT_FALSE(fs::exists(home / "evil.desktop"));
  EXPECT_NE(read(dir / ".._evil.desktop").find("Exec=\"/tmp/a\\\"b\\$c%%d/miraxovpn\""), std::string::npos);
}

TEST_F(AutostartTest, CleanupRemovesOnlyStaleHelperEntries) {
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
  EXPECT_EQ(normalizeErrorText(std::string("  ")), "操作失败");
  EXPECT_EQ(normalizeErrorText(std::string(""), "Setup failed"), "Setup failed");
  EXPECT_EQ(normalizeErrorText(std::string("Exception: StateError: Unsupported operation:  denied ")),
            "denied");
  EXPECT_EQ(normalizeErrorText(std::string("StateError: StateError: x")), "StateError: x");
  EXPECT_EQ(normalizeErrorText(std::make_exception_ptr(StateError("Exception:")), "fb"), "fb");
}

}  // namespace
}  // namespace miraxo::platform
