#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/core_bridge/runtime_log_reader.h"

namespace fs = std::filesystem;
using namespace miraxo::core;

namespace {

class TailReader : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("MIRAXO_TEST_TMP");
    _dir = fs::path(base ? base : fs::temp_directory_path().string()) /
           ("tail_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::create_directories(_dir);
  }
  void TearDown() override { fs::remove_all(_dir); }

  fs::path write(const std::string& name, const std::string& content) {
    const fs::path file = _dir / name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  // A sparse file of `size` bytes whose last bytes are `tail`: no disk is
  // spent on the hole.
  fs::path sparse(const std::string& name, std::uint64_t size, const std::string& tail) {
    const fs::path file = _dir / name;
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size - tail.size())), 0);
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return file;
  }

  static std::string numbered(int from, int to, const std::string& pad = "") {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + pad + "\n";
    return text;
  }

  fs::path _dir;
};

TEST_F(TailReader, KeepsTheLast240CompleteLinesAndAFinalPartialOne) {
  const auto last = readTrailingTextLines(write("a.log", numbered(1, 1000)));
  ASSERT_EQ(last.size(), 240u);
  EXPECT_EQ(last.front(), "line 761");
  EXPECT_EQ(last.back(), "line 1000");

  const auto partial = readTrailingTextLines(write("b.log", numbered(1, 1000) + "line tail"));
  ASSERT_EQ(partial.size(), 241u);
  EXPECT_EQ(partial.front(), "line 761");
  EXPECT_EQ(partial.back(), "line tail");

  std::string ten = numbered(1, 10);
  ten.pop_back();
  const auto small = readTrailingTextLines(write("c.log", ten));
  ASSERT_EQ(small.size(), 10u);
  EXPECT_EQ(small.front(), "line 1");
  EXPECT_EQ(small.back(), "line 10");

  EXPECT_TRUE(readTrailingTextLines(write("empty.log", "")).empty());
}

TEST_F(TailReader, BlankLinesCountButAreDroppedAndLineEndsAreRemoved) {
  // 300 lines of which every second one is blank: the 240 counted lines hold
  // only 120 with text.
  std::string text;
  for (int i = 1; i <= 150; ++i) text += "x" + std::to_string(i) + "\r\n \r\n";
  const auto lines = readTrailingTextLines(write("blank.log", text));
  ASSERT_EQ(lines.size(), 120u);
  EXPECT_EQ(lines.front(), "x31");
  EXPECT_EQ(lines.back(), "x150");
}

TEST_F(TailReader, LongLinesAcrossChunksAndMalformedBytes) {
  // Lines longer than a chunk, so line feeds fall in different chunks.
  const std::string pad(10'000, 'p');
  auto lines = readTrailingTextLines(write("long.log", numbered(1, 300, pad)));
  ASSERT_EQ(lines.size(), 240u);
  EXPECT_EQ(lines.front(), "line 61" + pad);
  EXPECT_EQ(lines.back(), "line 300" + pad);

  lines = readTrailingTextLines(write("bad.log", "ok\nbad \xff\xfe end\n\xe4\xbd\xa0\xe5\n"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(lines[2], "\xe4\xbd\xa0\xEF\xBF\xBD");

  // A cut inside a line: the line's remainder is dropped, the lines after it stay.
  const std::string huge(300'000, 'h');
  lines = readTrailingTextLines(write("huge.log", "first\n" + huge + "\nlast one\n"), 240, 100'000);
  EXPECT_EQ(lines, std::vector<std::string>{"last one"});
}

TEST_F(TailReader, OneGibibyteFileIsReadOnlyAtItsEnd) {
  const std::uint64_t gib = 1ull << 30;
  const fs::path file = sparse("big.log", gib, "\n" + numbered(1, 500));
  const auto lines = readTrailingTextLines(file);
  ASSERT_EQ(lines.size(), 240u);
  EXPECT_EQ(lines.front(), "line 261");
  EXPECT_EQ(lines.back(), "line 500");
  // No line feed in the whole gibibyte: the read stops at its bound instead
  // of taking the whole file as one line.
  EXPECT_TRUE(readTrailingTextLines(sparse("nolf.log", gib, "x")).empty());
}

TEST_F(TailReader, SnapshotOfTheRuntimeLog) {
  EXPECT_FALSE(readApiRuntimeLogSnapshot(_dir / "missing.log"));

  const fs::path file =
      write("rt.log", R"({"timestamp":"2025-03-01T10:00:02","event":"b.c","message":"two","mode":"client"})"
                      "\n42\nplain\n"
                      R"({"timestamp":"2025-03-01T10:00:01","event":"a.b","message":"one","mode":"client"})"
                      "\n");
  const auto snapshot = readApiRuntimeLogSnapshot(file, std::string("why"));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->path, file.string());
  EXPECT_EQ(snapshot->mode, "client");
  EXPECT_EQ(snapshot->error, "why");
  ASSERT_EQ(snapshot->entries.size(), 3u);  // "42" gives no entry; file order kept
  EXPECT_EQ(snapshot->entries[0].message, "two");
  EXPECT_EQ(snapshot->entries[1].message, "plain");
  EXPECT_EQ(snapshot->entries[2].message, "one");

  truncateRuntimeLog(file);
  EXPECT_EQ(fs::file_size(file), 0u);
  truncateRuntimeLog(_dir / "absent" / "x.log");
  EXPECT_FALSE(fs::exists(_dir / "absent"));
}

TEST_F(TailReader, ClearingNeverGoesThroughALink) {
  const fs::path target = write("elsewhere.txt", "keep me");
  fs::create_symlink(target, _dir / "rt.log");
  truncateRuntimeLog(_dir / "rt.log");
  EXPECT_EQ(fs::file_size(target), 7u);
}

// The folder is found from the working directory; one that another account
// could have planted (or a link) is neither read nor cleared.
TEST_F(TailReader, SearchedLogFolderMustBeTrusted) {
  const fs::path start = _dir / "start";
  const fs::path log = start / "log";
  fs::create_directories(log);
  const fs::path saved = fs::current_path();
  fs::current_path(start);
  EXPECT_EQ(defaultRuntimeLogFile(), log / "rivuduzedi_duv.iva");
  fs::permissions(log, fs::perms::all);  // 0777: anyone could have filled it
  EXPECT_EQ(defaultRuntimeLogFile(), std::nullopt);
  fs::remove(log);
  fs::create_directories(_dir / "real");
  fs::create_directory_symlink(_dir / "real", log);
  EXPECT_EQ(defaultRuntimeLogFile(), std::nullopt);
  fs::current_path(saved);
}

TEST_F(TailReader, UnreadableLogFails) {
  const fs::path dirAsFile = _dir / "adir";
  fs::create_directories(dirAsFile);
  EXPECT_ANY_THROW(readApiRuntimeLogSnapshot(dirAsFile));
}

}  // namespace
