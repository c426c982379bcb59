// The update's work below the UI: size and speed texts at their boundaries,
// archive names from addresses, the Ed25519 check, the unpacking rules
// against hostile archives, and the hand-over script run for real.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/update/archive_signature.h"
#include "app/update/safe_extract.h"
#include "app/update/update_key.h"
#include "app/update/update_script.h"
#include "app/update/update_texts.h"

namespace miraxo::update {
namespace {

namespace fs = std::filesystem;

// Each call wipes and recreates the folder, so a test never sees files from an earlier run. The
// process id in the name keeps parallel test processes apart. MIRAXO_TEST_TMP, when set, replaces
// the system temporary folder as the base.
fs::path freshDir(const std::string& name) {
  const char* tmp = std::getenv("MIRAXO_TEST_TMP");
  const fs::path dir =
      fs::path(tmp ? tmp : fs::temp_directory_path().string()) / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& file, const std::string& text) {
  // The stream is a temporary, so it is closed and flushed at the end of this statement. trunc
  // replaces any earlier content rather than appending to it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(UpdateTexts, SizesSpeedsAndPercentAtTheirBoundaries) {
  struct Bytes {
    std::int64_t value;
    const char* text;
  };
  // Units switch on the exact byte count, not on the rounded text. For example, 1048575 / 1024 =
  // 1023.999 and is shown as "1024.0 KB", while 1048576 is the first "1.0 MB". Negative sizes read
  // as "0 B", and 5 * 1048576 + 524288 is 5.5 MB.
  for (const Bytes& c :
       {Bytes{-5, "0 B"}, Bytes{0, "0 B"}, Bytes{1, "1 B"}, Bytes{1023, "1023 B"}, Bytes{1024, "1.0 KB"},
        Bytes{1048575, "1024.0 KB"}, Bytes{1048576, "1.0 MB"}, Bytes{5 * 1048576 + 524288, "5.5 MB"}}) {
    EXPECT_EQ(formatBytes(c.value), c.text) << c.value;
  }
  struct Speed {
    double value;
    const char* text;
  };
  // Speeds below 1024 are shown as whole bytes, so 1023.4 becomes "1023 B/s". Above that they use
  // the same one-decimal KB and MB steps as sizes.
  for (const Speed& c : {Speed{0, "0 B/s"}, Speed{1023.4, "1023 B/s"}, Speed{1024, "1.0 KB/s"},
                         Speed{1048575, "1024.0 KB/s"}, Speed{1048576, "1.0 MB/s"}}) {
    EXPECT_EQ(formatSpeed(c.value), c.text) << c.value;
  }
  // Percent is clamped at both ends, so -0.5 gives 0% and 1.7 gives 100%. Inside that range the
  // fraction is scaled and shown whole, so 0.421 gives 42%.
  EXPECT_EQ(formatPercent(-0.5), "0%");
  EXPECT_EQ(formatPercent(0.421), "42%");
  EXPECT_EQ(formatPercent(1.7), "100%");
}

TEST(UpdateTexts, ArchiveNameFromTheAddress) {
  struct Case {
    const char* url;
    const char* name;
    const char* folder;
  };
  // Percent escapes in the last path segment are decoded, and a fragment is dropped. A segment
  // that decodes to a parent step, a bare "..", or an address with no path all fall back to
  // "update.zip".
  for (const Case& c : {
           Case{"https://dl.example/download?id=7", "update.zip", "update"},
           Case{"https://dl.example/files/app-1.2.tar.gz", "app-1.2.tar.gz", "app-1.2.tar"},
           Case{"https://dl.example/files/MiraxoVPN%20Setup.zip#top", "MiraxoVPN Setup.zip",
                "MiraxoVPN Setup"},
           Case{"https://dl.example/a/..%2F..%2Fevil.zip", "update.zip", "update"},
           Case{"https://dl.example/a/..", "update.zip", "update"},
           Case{"https://dl.example.com", "update.zip", "update"},
       }) {
    EXPECT_EQ(archiveFileName(c.url), c.name) << c.url;
    // The folder name drops only the last suffix, so "app-1.2.tar.gz" unpacks into "app-1.2.tar".
    EXPECT_EQ(unpackFolderName(archiveFileName(c.url)), c.folder) << c.url;
  }
}

TEST(ArchiveSignature, OnlyTheConfiguredKeyAndTheExactBytesPass) {
  // A negative return means libsodium could not be set up, and the key and signing calls below
  // would not be usable.
  ASSERT_GE(sodium_init(), 0);
  auto base64 = [](const unsigned char* bytes, std::size_t size) {
    // sodium_base64_ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes. The
    // resize at the end of this lambda trims it so that the std::string holds only the base64
    // characters.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
  };
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  unsigned char otherPk[crypto_sign_PUBLICKEYBYTES], otherSk[crypto_sign_SECRETKEYBYTES];
  // There are two independent key pairs: one is the configured key, and the other signs the same
  // bytes to give a well-formed but foreign signature.
  crypto_sign_keypair(pk, sk);
  crypto_sign_keypair(otherPk, otherSk);
  const fs::path dir = freshDir("signature");
  const std::string content = "PK\x03\x04 archive bytes";
  writeFile(dir / "a.zip", content);
  unsigned char sig[crypto_sign_BYTES], otherSig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                       sk);
  crypto_sign_detached(otherSig, nullptr, reinterpret_cast<const unsigned char*>(content.data()),
                       content.size(), otherSk);
  const std::string key = base64(pk, sizeof pk), good = base64(sig, sizeof sig);

  // Every SignatureCheck outcome gets one case. The lines cover an empty signature, an empty key,
  // a key string that base64-decodes but is rejected as a key, a signature that is not base64, a
  // signature from the other key, changed bytes, and an absent file.
  EXPECT_EQ(checkArchiveSignature(dir / "a.zip", good, key), SignatureCheck::valid);
  EXPECT_EQ(checkArchiveSignature(dir / "a.zip", "", key), SignatureCheck::missing);
  EXPECT_EQ(checkArchiveSignature(dir / "a.zip", good, ""), SignatureCheck::noPublicKey);
  EXPECT_EQ(checkArchiveSignature(dir / "a.zip", good, "bm90IGEga2V5"), SignatureCheck::badPublicKey);
  EXPECT_EQ(checkArchiveSignature(dir / "a.zip", "!!", key), SignatureCheck::malformed);
  // Signed with another key (say, one a tampered server also sends along).
  EXPECT_EQ(checkArchiveSignature(dir / "a.zip", base64(otherSig, sizeof otherSig), key),
            SignatureCheck::mismatch);
  // Appending a single byte to the signed content is enough for the old signature to fail.
  writeFile(dir / "a.zip", content + "x");
  EXPECT_EQ(checkArchiveSignature(dir / "a.zip", good, key), SignatureCheck::mismatch);
  EXPECT_EQ(checkArchiveSignature(dir / "missing.zip", good, key), SignatureCheck::unreadable);
}

TEST(UpdateKey, OnlyTheConfigurationFileProvidesIt) {
  const fs::path dir = freshDir("key");
  writeFile(dir / "api.yaml", "base_url: https://x.example\nupdate_public_key: \"a2V5\"\n");
  EXPECT_EQ(configuredUpdatePublicKey(dir / "api.yaml"), "a2V5");
  writeFile(dir / "none.yaml", "base_url: https://x.example\n");
  EXPECT_EQ(configuredUpdatePublicKey(dir / "none.yaml"), "");
  // Unparsable YAML gives the same empty result as a file without the key or with no file at all.
  writeFile(dir / "bad.yaml", "update_public_key: [unclosed\n");
  EXPECT_EQ(configuredUpdatePublicKey(dir / "bad.yaml"), "");
  EXPECT_EQ(configuredUpdatePublicKey(dir / "missing.yaml"), "");
}

// One archive entry for the fixtures below.
struct Entry {
  std::string name;
  // Regular file by default, so most fixtures only spell out name, type and content.
  mode_t type = AE_IFREG;
  std::string content;  // file bytes, or the link's target
  // When set, content names the existing entry the hard link points at, and the entry carries no
  // data of its own.
  bool hardlink = false;
};

void writeArchive(const fs::path& file, const std::vector<Entry>& entries, bool zip) {
  struct archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_open_filename(a, file.c_str());
  for (const Entry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.hardlink) {
      archive_entry_set_hardlink(entry, e.content.c_str());
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, e.type);
      if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
      archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
    }
    // Everything but folders is written with mode 04777 (setuid and writable by all). This lets
    // the extraction test check that such bits never reach the unpacked files.
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 04777);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.hardlink) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

TEST(SafeExtract, AWellFormedArchiveUnpacksWithSafeModes) {
  // The same tree is packed once as zip and once as tar, so both readers keep the same rules.
  for (bool zip : {true, false}) {
    const fs::path dir = freshDir(zip ? "extract-zip" : "extract-tar");
    writeArchive(dir / "u.pkg",
                 {{"MiraxoVPN/", AE_IFDIR, ""},
                  {"MiraxoVPN/miraxovpn", AE_IFREG, "#!/bin/sh\n"},
                  {"MiraxoVPN/lib/core.so", AE_IFREG, "so"},
                  {"MiraxoVPN/current", AE_IFLNK, "lib/core.so"},
                  {"MiraxoVPN/lib/up", AE_IFLNK, "../miraxovpn"}},
                 zip);
    fs::create_directories(dir / "out");
    const ExtractResult result = extractArchive(dir / "u.pkg", dir / "out");
    ASSERT_TRUE(result.ok()) << result.detail;
    EXPECT_EQ(readAll(dir / "out/MiraxoVPN/miraxovpn"), "#!/bin/sh\n");
    EXPECT_EQ(readAll(dir / "out/MiraxoVPN/lib/core.so"), "so");
    EXPECT_EQ(fs::read_symlink(dir / "out/MiraxoVPN/current"), "lib/core.so");
    const auto perms = fs::status(dir / "out/MiraxoVPN/miraxovpn").permissions();
    // The entries were stored as 04777, so an empty result here shows that setuid and group and
    // other write bits were removed on extraction.
    EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::others_write | fs::perms::group_write),
              fs::perms::none);
  }
}

TEST(SafeExtract, HostileArchivesAreRefusedAndWriteNothingOutside) {
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    ExtractError error;
  };
  const std::vector<Case> cases = {
      {"dot-dot", {{"ok.txt", AE_IFREG, "1"}, {"../escaped.txt", AE_IFREG, "x"}}, ExtractError::unsafePath},
      {"nested dot-dot", {{"a/b/../../../escaped.txt", AE_IFREG, "x"}}, ExtractError::unsafePath},
      {"absolute", {{"/tmp/escaped.txt", AE_IFREG, "x"}}, ExtractError::unsafePath},
      {"backslash dot-dot", {{"a\\..\\..\\escaped.txt", AE_IFREG, "x"}}, ExtractError::unsafePath},
      {"drive letter", {{"C:/escaped.txt", AE_IFREG, "x"}}, ExtractError::unsafePath},
      {"link out", {{"link", AE_IFLNK, "../escaped.txt"}}, ExtractError::unsafeLink},
      {"absolute link", {{"link", AE_IFLNK, "/etc/passwd"}}, ExtractError::unsafeLink},
      {"link then write through it",
       {{"d", AE_IFLNK, ".."}, {"d/escaped.txt", AE_IFREG, "x"}},
       ExtractError::unsafeLink},
      {"link out through another link",
       {{"a", AE_IFLNK, "c/.."}, {"c", AE_IFLNK, "."}, {"x", AE_IFLNK, "a/escaped.txt"}},
       ExtractError::unsafeLink},
      {"hard link out", {{"h", AE_IFREG, "../escaped.txt", true}}, ExtractError::unsafeLink},
      {"device", {{"fifo", AE_IFIFO, ""}}, ExtractError::unsupportedEntry},
  };
  for (bool zip : {false, true}) {
    for (const Case& c : cases) {
      if (zip && (c.entries.front().hardlink || c.entries.front().type == AE_IFIFO)) continue;  // tar only
      const fs::path dir = freshDir("hostile");
      writeFile(dir / "escaped.txt.orig", "");
      fs::create_directories(dir / "work/out");
      writeArchive(dir / "work/h.pkg", c.entries, zip);
      const ExtractResult result = extractArchive(dir / "work/h.pkg", dir / "work/out");
      EXPECT_EQ(result.error, c.error) << c.label << (zip ? " (zip)" : " (tar)") << ": " << result.detail;
      // An escaping entry in these cases would land in work (one level above out) or in the folder
      // above it. Both are checked, so a refused archive has left nothing behind.
      EXPECT_FALSE(fs::exists(dir / "work/escaped.txt")) << c.label;
      EXPECT_FALSE(fs::exists(dir / "escaped.txt")) << c.label;
    }
  }
}

TEST(SafeExtract, SizeAndEntryLimits) {
  const fs::path dir = freshDir("limits");
  writeArchive(dir / "big.tar",
               {{"a", AE_IFREG, std::string(4000, 'a')}, {"b", AE_IFREG, std::string(4000, 'b')}}, false);
  fs::create_directories(dir / "o1");
  // Limits are given as {bytes, entries}. The two 4000-byte files total 8000, above 6000, even
  // though each alone fits, so the byte limit counts across entries. With room for only one entry,
  // the second entry trips the count.
  EXPECT_EQ(extractArchive(dir / "big.tar", dir / "o1", {6000, 100}).error, ExtractError::tooLarge);
  fs::create_directories(dir / "o2");
  EXPECT_EQ(extractArchive(dir / "big.tar", dir / "o2", {100000, 1}).error, ExtractError::tooManyEntries);
  writeFile(dir / "junk.zip", "not an archive at all");
  fs::create_directories(dir / "o3");
  EXPECT_FALSE(extractArchive(dir / "junk.zip", dir / "o3").ok());
}

TEST(SafeExtract, RelativePathRules) {
  // Empty and "." segments are dropped, and a trailing slash leaves no empty last part.
  EXPECT_EQ(safeRelativePath("a/./b//c"), fs::path("a/b/c"));
  EXPECT_EQ(safeRelativePath("dir/"), fs::path("dir"));
  // Each of these gives an empty path, which callers read as a refusal: nothing, only the current
  // folder, any parent step, a leading slash or backslash, or a drive prefix.
  for (const char* bad : {"", ".", "./", "..", "a/../b", "/x", "\\x", "C:x"}) {
    EXPECT_TRUE(safeRelativePath(bad).empty()) << bad;
  }
}

// Runs the hand-over script with `sleep` replaced by a no-op, so its waits
// cost nothing; everything else is the real shell and tools.
int runScript(const fs::path& script, const fs::path& fakeBin) {
  const pid_t child = fork();
  if (child == 0) {
    // The fake folder goes first in PATH, so the script's sleep resolves to the no-op before the
    // system one.
    const std::string path = fakeBin.string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves the child without running the parent's exit
    // handlers or flushing its buffers.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A script killed by a signal reports -1, which no real exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HandOverScript, ValuesStayLiteralAndTheNewVersionIsInstalledAndStarted) {
  const fs::path root = freshDir("handover");
  fs::create_directories(root / "bin");
  writeFile(root / "bin/sleep", "#!/bin/sh\nexit 0\n");
  // Without the owner execute bit the shell would skip the fake sleep and fall back to the real
  // one.
  fs::permissions(root / "bin/sleep", fs::perms::owner_all);

  // Quotes, "$", backquotes and command substitutions in every path.
  const fs::path install = root / "in'st $HOME `touch pwned1` dir";
  HandOverPaths paths;
  paths.installDir = install;
  paths.workDir = install / "temp/update";
  // Each name carries a command substitution that would create a pwnedN file if the script ever
  // let the shell expand it.
  paths.exeName = "miraxo$(touch pwned2)'vpn";
  paths.archiveName = "v2 '$(touch pwned3)'.zip";
  paths.tempDir = root;
  // The unpacked archive holds one top folder, which the script is expected to unwrap into the
  // install folder.
  fs::create_directories(paths.unpackDir() / "MiraxoVPN/lib");
  writeFile(install / "old.txt", "old");
  const fs::path started = root / "started.txt";
  // The fake new version writes the path it was started by ($0) to started.txt. That file is how
  // the test sees that a launch happened and which path was used.
  writeFile(paths.unpackDir() / "MiraxoVPN" / paths.exeName,
            "#!/bin/sh\necho \"$0\" > " + shellQuote(started.string()) + "\n");
  fs::permissions(paths.unpackDir() / "MiraxoVPN" / paths.exeName, fs::perms::owner_all);
  writeFile(paths.unpackDir() / "MiraxoVPN/lib/core.so", "new");

  // The timestamp passed here comes back in the marker file behind a "called:" prefix.
  writeHandOverFiles(paths, 999999, "2025-03-01T10:00:00");
  EXPECT_EQ(readAll(paths.marker()), "called:2025-03-01T10:00:00\n");
  EXPECT_EQ(runScript(paths.script(), root / "bin"), 0);

  EXPECT_EQ(readAll(install / "lib/core.so"), "new") << "the single top folder is unwrapped";
  EXPECT_EQ(readAll(install / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(paths.workDir)) << "the work folder is removed";
  // A stray file is looked for in the test root, the install folder and the test's working folder,
  // where an expanded touch could have run.
  for (const char* file : {"pwned1", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(root / file) || fs::exists(install / file) ||
                 fs::exists(fs::current_path() / file))
        << file;
  }
  // The new version is started detached, so the file may appear after the script exits. The loop
  // waits up to 200 × 10 ms = 2 s.
  for (int i = 0; i < 200 && !fs::exists(started); ++i) usleep(10000);  // the new version starts detached
  EXPECT_EQ(readAll(started), (install / paths.exeName).string() + "\n");

  const std::string log = readAll(paths.tempLog());
  // Matching is by substring, so "launched pid=" only has to start its line, whatever the pid was.
  // "count=2" is the executable plus lib inside the unwrapped folder.
  const std::vector<std::string> lines = {"START",
                                          "inst=" + install.string() + " src=" + paths.unpackDir().string(),
                                          "waited i=0",
                                          "kill_done",
                                          "items=1",
                                          "unwrap=" + (paths.unpackDir() / "MiraxoVPN").string(),
                                          "copy t=0 count=2",
                                          "copy_ok t=0",
                                          "launch=" + (install / paths.exeName).string() + " exists=True",
                                          "launched pid=",
                                          "cleanup",
                                          "done"};
  for (const std::string& line : lines) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST(HandOverScript, ACopyThatKeepsFailingLogsAndLaunchesNothing) {
  const fs::path root = freshDir("handover-fail");
  fs::create_directories(root / "bin");
  writeFile(root / "bin/sleep", "#!/bin/sh\nexit 0\n");
  fs::permissions(root / "bin/sleep", fs::perms::owner_all);
  HandOverPaths paths;
  // The parent folder does not exist, so every copy attempt fails.
  paths.installDir = root / "missing-parent/install";  // cp cannot create it
  paths.workDir = root / "work";
  paths.exeName = "miraxovpn";
  paths.archiveName = "update.zip";
  paths.tempDir = root;
  // Two loose items at the top of the unpack folder mean there is nothing to unwrap (items=2).
  fs::create_directories(paths.unpackDir());
  writeFile(paths.unpackDir() / "a", "1");
  writeFile(paths.unpackDir() / "b", "2");
  writeHandOverFiles(paths, 999999, "t");
  // The script still exits 0 after giving up. The failure is visible only in its log: copy_err
  // reaching t=4 and COPY_FAILED, with no launch line.
  EXPECT_EQ(runScript(paths.script(), root / "bin"), 0);
  const std::string log = readAll(paths.tempLog());
  EXPECT_NE(log.find("items=2"), std::string::npos) << log;
  EXPECT_NE(log.find("copy_err t=4"), std::string::npos) << log;
  EXPECT_NE(log.find("COPY_FAILED"), std::string::npos) << log;
  EXPECT_EQ(log.find("launch="), std::string::npos) << log;
}

}  // namespace
}  // namespace miraxo::update
