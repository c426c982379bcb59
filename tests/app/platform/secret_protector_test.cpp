/*
 * Tests SodiumSecretProtector, which seals strings with a 32-byte key kept in a file and marks the
 * result with an "sbx1:" prefix followed by base64. protect creates the key on first use, nested
 * folders included, with mode 0600, and uses a fresh nonce each time. unprotect returns unmarked
 * text unchanged and an empty string for anything it cannot open, without creating a key. The
 * tests expect a short key, an empty path, a second hard link or a symlink to be refused, and
 * loose permissions to be tightened.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/platform/linux/sodium_secret_protector.h"

namespace fs = std::filesystem;
using miraxo::platform::SecretProtectionError;
using miraxo::platform::SodiumSecretProtector;

namespace {

fs::path scratch(const std::string& name) {
  const char* tmp = std::getenv("MIRAXO_TEST_TMP");
  fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / name;
  // Returns a path that does not exist yet, so any file or folder a test finds there was made by
  // the protector.
  fs::remove_all(dir);
  return dir;
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // Keeps only the permission bits, so a comparison with 0600 ignores the file-type bits.
  return st.st_mode & 0777;
}

}  // namespace

TEST(SecretProtector, RoundTripCreatesPrivateKeyOnFirstUse) {
  const fs::path keyFile = scratch("roundtrip") / "nested" / "secret.key";
  SodiumSecretProtector protector(keyFile);
  EXPECT_FALSE(fs::exists(keyFile));

  const std::string secret = "pä$$wörd 密码";
  const std::string stored = protector.protect(secret);
  ASSERT_TRUE(fs::exists(keyFile));
  EXPECT_EQ(modeOf(keyFile), 0600u);
  // The file holds the raw 32 key bytes and nothing else.
  EXPECT_EQ(fs::file_size(keyFile), 32u);
  EXPECT_TRUE(protector.isProtected(stored));
  EXPECT_EQ(stored.find(secret), std::string::npos);
  EXPECT_NE(protector.protect(secret), stored) << "each protection uses a fresh nonce";

  // A second instance (the next start of the app) reads the same key.
  SodiumSecretProtector again(keyFile);
  EXPECT_EQ(again.unprotect(stored), secret);
  // An empty secret still produces a marked value, which opens back to the empty string.
  EXPECT_EQ(again.unprotect(again.protect("")), "");
}

TEST(SecretProtector, UnmarkedValuesAreClearTextAndForeignOnesOpenToNothing) {
  const fs::path dir = scratch("foreign");
  SodiumSecretProtector mine(dir / "a.key");
  SodiumSecretProtector other(dir / "b.key");
  const std::string stored = mine.protect("hunter2");

  struct Case {
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      {"hunter2", "hunter2"},  // written before protection existed
      {"", ""},
      {"sbx1", "sbx1"},                                    // marker prefix only partly present
      {"sbx1:!!!not-base64", ""},                          // damaged
      {"sbx1:AAAA", ""},                                   // too short to hold a nonce and tag
      {stored.substr(0, stored.size() - 4) + "AAA=", ""},  // tampered ciphertext
  };
  for (const auto& c : cases) EXPECT_EQ(mine.unprotect(c.stored), c.expected) << c.stored;

  EXPECT_EQ(other.unprotect(stored), "") << "another key must not reveal the secret or its ciphertext";
  EXPECT_FALSE(fs::exists(dir / "b.key")) << "opening does not create a key";
}

TEST(SecretProtector, LooseKeyFileIsTightenedAndBadKeyFileRefused) {
  const fs::path dir = scratch("perm");
  const fs::path keyFile = dir / "secret.key";
  SodiumSecretProtector first(keyFile);
  const std::string stored = first.protect("x");
  ::chmod(keyFile.c_str(), 0644);
  // A fresh instance on a 0644 key still opens the value and sets the mode back to 0600.
  SodiumSecretProtector second(keyFile);
  EXPECT_EQ(second.unprotect(stored), "x");
  EXPECT_EQ(modeOf(keyFile), 0600u);

  const fs::path shortKey = dir / "short.key";
  std::ofstream(shortKey) << "too short";
  SodiumSecretProtector broken(shortKey);
  EXPECT_THROW(broken.protect("x"), SecretProtectionError);

  // Braces avoid the vexing parse that would declare a function named noPlace.
  SodiumSecretProtector noPlace{fs::path{}};
  EXPECT_THROW(noPlace.protect("x"), SecretProtectionError);
}

TEST(SecretProtector, TheKeyHasOneNameAndIsNeverWrittenThroughALink) {
  const fs::path dir = scratch("names");
  const fs::path keyFile = dir / "secret.key";
  SodiumSecretProtector first(keyFile);
  const std::string stored = first.protect("x");
  struct stat st {};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  // A single link is the baseline that the hard-link check below depends on.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";

  // A second name for the key file: refused, for opening and for sealing.
  fs::create_hard_link(keyFile, dir / "elsewhere.key");
  SodiumSecretProtector second(keyFile);
  // With two names, opening yields empty and sealing throws. Removing the extra name restores
  // access with the same key.
  EXPECT_EQ(second.unprotect(stored), "");
  EXPECT_THROW(second.protect("y"), SecretProtectionError);
  fs::remove(dir / "elsewhere.key");
  EXPECT_EQ(SodiumSecretProtector(keyFile).unprotect(stored), "x");

  // A link where the key should be created is neither followed nor replaced.
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  const fs::path linked = dir / "linked.key";
  fs::create_symlink(victim, linked);
  SodiumSecretProtector third(linked);
  EXPECT_THROW(third.protect("z"), SecretProtectionError);
  EXPECT_TRUE(fs::is_symlink(linked));
  // The target keeps its 4 bytes, so no key was written through the link.
  EXPECT_EQ(fs::file_size(victim), 4u);
}
