#include "common/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace miraxo {
namespace {

namespace fs = std::filesystem;

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("MIRAXO_TEST_TMP");
    std::string tmpl = (fs::path(base ? base : fs::temp_directory_path().c_str()) / "cfgXXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path touchConfig(const fs::path& dir) {
    fs::create_directories(dir / "config");
    const auto file = dir / "config" / "api.yaml";
    std::ofstream(file) << "development_mode: true\n";
    return file;
  }

  fs::path root;
};

TEST_F(ConfigFileTest, WalksUpFromEachStartInTurn) {
  const auto deep = root / "a" / "b" / "c";
  const auto other = root / "x" / "y";
  fs::create_directories(deep);
  fs::create_directories(other);
  const auto inA = touchConfig(root / "a");
  const auto inX = touchConfig(root / "x");

  // The nearest ancestor of the first start wins over the second start.
  EXPECT_EQ(resolveConfigFile({deep, other}), inA);
  EXPECT_EQ(resolveConfigFile({other, deep}), inX);
  // A start at the folder itself finds its own config.
  EXPECT_EQ(resolveConfigFile({root / "a"}), inA);
  // A trailing separator or ".." in a start makes no difference.
  EXPECT_EQ(resolveConfigFile({(deep / "..").string() + "/"}), inA);
}

TEST_F(ConfigFileTest, NothingFoundAndNonFiles) {
  const auto start = root / "p" / "q";
  fs::create_directories(start);
  // A directory named api.yaml is not a configuration file.
  fs::create_directories(root / "p" / "config" / "api.yaml");
  EXPECT_EQ(resolveConfigFile({start}), std::nullopt);
  EXPECT_EQ(resolveConfigFile({}), std::nullopt);
  EXPECT_EQ(resolveConfigFile({root / "missing" / "dir"}), std::nullopt);
  // A start that does not exist still walks up to existing ancestors.
  const auto found = touchConfig(root);
  EXPECT_EQ(resolveConfigFile({root / "missing" / "dir"}), found);
}

TEST_F(ConfigFileTest, DefaultStartsAreCwdThenExecutableDirWithoutDuplicates) {
  const auto starts = defaultConfigSearchStarts();
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.front(), fs::current_path());
  const auto exeDir = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(starts.back(), exeDir);
  EXPECT_LE(starts.size(), 2u);

  const auto saved = fs::current_path();
  fs::current_path(exeDir);
  EXPECT_EQ(defaultConfigSearchStarts(), std::vector<fs::path>{exeDir});
  fs::current_path(saved);
}

// Who may have put a configuration where the search finds it. The test owns
// its folders as root, so "the user" is a made-up uid and chown plays the
// owners; without root the table cannot be built.
TEST_F(ConfigFileTest, OnlyPlacesNobodyElseCouldWriteAreUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other owners";
  constexpr uid_t kSelf = 4242;
  constexpr uid_t kOther = 5353;
  enum class Place { start, ancestor, aboveHome, homeItself };
  const struct {
    const char* name;
    uid_t fileOwner;
    unsigned fileMode;
    uid_t folderOwner;    // the config folder and the folder holding it
    unsigned holderMode;  // the folder holding config/
    unsigned middleMode;  // a folder between the holder and the start
    Place place;
    bool used;
  } cases[] = {
      {"own file", kSelf, 0644, kSelf, 0755, 0755, Place::start, true},
      {"root's file", 0, 0644, 0, 0755, 0755, Place::start, true},
      {"another account's file", kOther, 0644, kSelf, 0755, 0755, Place::start, false},
      {"another account's folder", kSelf, 0644, kOther, 0755, 0755, Place::start, false},
      {"group-writable file", kSelf, 0664, kSelf, 0755, 0755, Place::start, false},
      {"world-writable file", kSelf, 0666, kSelf, 0755, 0755, Place::start, false},
      {"read-only file", kSelf, 0400, kSelf, 0755, 0755, Place::start, true},
      {"in a sticky shared folder", kSelf, 0644, kSelf, 01777, 0755, Place::start, false},
      {"in a group-writable folder", kSelf, 0644, kSelf, 0775, 0755, Place::start, false},
      {"ancestor", kSelf, 0644, kSelf, 0755, 0755, Place::ancestor, true},
      {"ancestor above a shared folder", kSelf, 0644, kSelf, 0755, 01777, Place::ancestor, false},
      {"ancestor above the home folder", kSelf, 0644, kSelf, 0755, 0755, Place::aboveHome, false},
      {"the home folder itself", kSelf, 0644, kSelf, 0755, 0755, Place::homeItself, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = root / ("case" + std::to_string(n++));
    fs::path holder, start;
    std::optional<fs::path> home;
    switch (c.place) {
      case Place::start:
        holder = start = base / "app";
        break;
      case Place::ancestor:
        holder = base / "app";
        start = holder / "middle" / "bin";
        break;
      case Place::aboveHome:
        holder = base;
        home = base / "home";
        start = *home / "project";
        break;
      case Place::homeItself:
        holder = base / "home";
        home = holder;
        start = holder / "project";
        break;
    }
    fs::create_directories(start);
    const fs::path file = touchConfig(holder);
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    for (const auto& dir : {holder / "config", holder}) {
      ASSERT_EQ(::chown(dir.c_str(), c.folderOwner, 0), 0);
    }
    ASSERT_EQ(::chmod(holder.c_str(), c.holderMode), 0);
    if (c.place == Place::ancestor) {
      ASSERT_EQ(::chmod((holder / "middle").c_str(), c.middleMode), 0);
    }

    const PathTrust trust{kSelf, home};
    EXPECT_EQ(resolveConfigFile({start}, trust), c.used ? std::optional(file) : std::nullopt);
  }
}

TEST_F(ConfigFileTest, UntrustedFindsAreSkippedAndLinksMustLeadSomewhereSafe) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other owners";
  const PathTrust trust{4242, std::nullopt};
  const fs::path start = root / "outer" / "inner";
  fs::create_directories(start);
  const fs::path planted = touchConfig(start);
  ASSERT_EQ(::chown(planted.c_str(), 5353, 0), 0);
  const fs::path good = touchConfig(root / "outer");
  // A planted file nearer the start does not hide a good one further up.
  EXPECT_EQ(resolveConfigFile({start}, trust), good);

  // A link is judged by its whole target path: /etc/passwd is root's all the
  // way up; anything below the shared temporary folder is not.
  fs::remove(planted);
  fs::create_symlink("/etc/passwd", planted);
  EXPECT_EQ(resolveConfigFile({start}, trust), planted);
  fs::remove(planted);
  fs::create_symlink(good, planted);
  const bool tempIsSafe = hasSafeWholePath(good, trust);
  EXPECT_EQ(resolveConfigFile({start}, trust), tempIsSafe ? planted : good);
}

}  // namespace
}  // namespace miraxo
