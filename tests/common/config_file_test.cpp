#include "common/config_file.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace miraxo
