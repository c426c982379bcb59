// The app's Qt-free Windows pieces: the stored password under DPAPI, and launch at sign-in in a
// scratch Run key through the system's reg tool.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/platform/state_error.h"
#include "app/platform/windows/dpapi_secret_protector.h"
#include "app/platform/windows/run_key_launch.h"

namespace miraxo::platform {
namespace {

TEST(DpapiSecretProtector, ProtectsForTheUserAndReadsOlderClearTextAsItIs) {
  DpapiSecretProtector protector;
  for (const std::string plain : {"hunter2", "密码 with spaces", "x", ""}) {
    const std::string stored = protector.protect(plain);
    EXPECT_TRUE(protector.isProtected(stored)) << stored;
    // The check that the plain text is absent from the stored form only covers inputs longer than
    // three bytes, since a one-character value such as "x" could appear inside the encoded output
    // by chance.
    if (plain.size() > 3) {
      EXPECT_EQ(stored.find(plain), std::string::npos) << stored;
    }
    // Decoding goes through a separately constructed protector, so the round trip cannot depend on
    // anything the first instance kept from its protect call.
    EXPECT_EQ(DpapiSecretProtector().unprotect(stored), plain);
  }
  // Each protection is salted.
  EXPECT_NE(protector.protect("same"), protector.protect("same"));
  // Values stored before protection, or by hand, come back unchanged.
  EXPECT_EQ(protector.unprotect("plain-old-password"), "plain-old-password");
  EXPECT_FALSE(protector.isProtected("plain-old-password"));
  // A damaged value gives nothing rather than its ciphertext (the change falls in the
  // encrypted data and its MAC at the end of the blob).
  std::string damaged = protector.protect("secret");
  // Writing 'B' when the character is already 'A' guarantees the stored string really changes; a
  // plain assignment of 'A' could leave it identical and the check below would then prove nothing.
  damaged[damaged.size() - 12] = damaged[damaged.size() - 12] == 'A' ? 'B' : 'A';
  EXPECT_EQ(protector.unprotect(damaged), "");
  // A value that carries the protected prefix but holds characters outside the base64 alphabet
  // also comes back empty instead of being returned as it is.
  EXPECT_EQ(protector.unprotect("dpapi1:not base64!"), "");
  // The shared default protector must read what a directly built one wrote, so both produce and
  // accept the same stored format.
  EXPECT_EQ(defaultSecretProtector()->unprotect(protector.protect("via default")), "via default");
}

// The narrow path is handed to RunKeyLaunch for the reg tool and includes the HKCU root; the wide
// one is the same key relative to HKEY_CURRENT_USER for the direct registry reads below, so the
// two must be kept in step.
constexpr const char* kScratchKey = "HKCU\\Software\\MiraxoVPNTest\\Run";
constexpr const wchar_t* kScratchSubKey = L"Software\\MiraxoVPNTest\\Run";

std::wstring readValue(const wchar_t* name) {
  wchar_t data[1024] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  if (::RegGetValueW(HKEY_CURRENT_USER, kScratchSubKey, name, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS)
    return L"<none>";
  return data;
}

DWORD valueCount() {
  HKEY key = nullptr;
  // A key that cannot be opened counts as zero values, so a removed key and an emptied key both
  // satisfy the final count check.
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kScratchSubKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD count = 0;
  ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                     nullptr, nullptr);
  ::RegCloseKey(key);
  return count;
}

class RunKeyTest : public ::testing::Test {
 protected:
  // Deleting the whole parent tree before and after each test means every test starts without the
  // scratch key and leaves none behind, even when it stops midway.
  void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\MiraxoVPNTest"); }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\MiraxoVPNTest"); }
};

TEST_F(RunKeyTest, WritesOneQuotedEntryReadsItAndRemovesIt) {
  // The application name holds a space and double quotes, so it tests how the value name is quoted
  // when passed to reg.
  const std::string app = "MiraxoVPN \"beta\"";
  RunKeyLaunch launch("C:\\Program Files\\MiraxoVPN\\miraxovpn.exe", kScratchKey);
  EXPECT_FALSE(launch.isEnabled(app));
  EXPECT_NO_THROW(launch.setEnabled(false, app));  // nothing to delete still succeeds
  EXPECT_FALSE(launch.isEnabled(app));

  launch.setEnabled(true, app);
  launch.setEnabled(true, app);  // overwrites
  EXPECT_TRUE(launch.isEnabled(app));
  // One value after two enables shows the second write replaced the entry instead of adding
  // another.
  EXPECT_EQ(valueCount(), 1u);
  // The stored data is the executable path wrapped in double quotes, so a path containing spaces
  // is still read as a single program.
  EXPECT_EQ(readValue(L"MiraxoVPN \"beta\""), L"\"C:\\Program Files\\MiraxoVPN\\miraxovpn.exe\"");

  // After the executable moved, writing again re-points the entry.
  RunKeyLaunch(R"(D:\Apps\Miraxo\miraxovpn.exe)", kScratchKey).setEnabled(true, app);
  EXPECT_EQ(readValue(L"MiraxoVPN \"beta\""), L"\"D:\\Apps\\Miraxo\\miraxovpn.exe\"");

  launch.setEnabled(false, app);
  EXPECT_FALSE(launch.isEnabled(app));
  EXPECT_EQ(valueCount(), 0u);
}

TEST_F(RunKeyTest, AFailedWriteCarriesTheToolsNormalisedErrorOrTheFallback) {
  // A key under no valid root: reg refuses it with a message of its own.
  RunKeyLaunch broken("C:\\miraxovpn.exe", "HKXX\\Nowhere");
  try {
    broken.setEnabled(true, "MiraxoVPN");
    FAIL() << "no failure";
  } catch (const StateError& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  EXPECT_FALSE(broken.isEnabled("MiraxoVPN"));

  struct Case {
    ToolOutcome outcome;
    const char* message;
  };
  // Each outcome is whether the tool could be run, its exit code and its output: blank output
  // gives the fallback message, a leading "StateError: " and the trailing line end are stripped,
  // and when the tool could not run its launch error is used unchanged.
  const Case cases[] = {
      {{true, 1, "  \r\n"}, "操作失败"},
      {{true, 5, "StateError: ERROR: Access is denied.\r\n"}, "ERROR: Access is denied."},
      {{false, -1, "cannot run reg (error 2)"}, "cannot run reg (error 2)"},
  };
  for (const auto& c : cases) {
    RunKeyLaunch scripted("C:\\miraxovpn.exe", kScratchKey,
                          [&](const std::vector<std::string>&) { return c.outcome; });
    try {
      scripted.setEnabled(true, "MiraxoVPN");
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const StateError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A delete that finds nothing (exit code 1) is not a failure; other codes are.
  RunKeyLaunch absent("C:\\miraxovpn.exe", kScratchKey, [](const std::vector<std::string>&) {
    // The same exit code 1 is tolerated only when disabling; the enable call just after must still
    // throw.
    return ToolOutcome{true, 1, "ERROR: The system was unable to find the specified registry key or value."};
  });
  EXPECT_NO_THROW(absent.setEnabled(false, "MiraxoVPN"));
  EXPECT_THROW(absent.setEnabled(true, "MiraxoVPN"), StateError);
}

// Base64-decodes the text and reads the bytes as little-endian UTF-16 units, turning non-ASCII
// units into '?'; for example "QQBCAA==" gives the bytes 41 00 42 00 and so "AB".
std::string decodeBase64Utf16(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    // The accumulator keeps shifting left and may wrap, which does no harm because only its newest
    // eight bits are ever read.
    value = (value << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  std::string out;
  // A trailing odd byte cannot form a whole UTF-16 unit and is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned unit =
        static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return out;
}

TEST_F(RunKeyTest, CleanupRunsTheEncodedScriptAndNeverFails) {
  const std::string script = RunKeyLaunch::cleanupScript();
  // The encoded command must be exactly the script in the form PowerShell's -EncodedCommand takes,
  // base64 of UTF-16LE text.
  EXPECT_EQ(decodeBase64Utf16(RunKeyLaunch::encodePsCommand()), script);
  EXPECT_NE(script.find("-like '*miraxovpn_tun*'"), std::string::npos);
  EXPECT_EQ(script.rfind("$path = 'HKCU:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run';", 0), 0u);

  std::vector<std::vector<std::string>> calls;
  RunKeyLaunch recorded("C:\\miraxovpn.exe", kScratchKey, [&](const std::vector<std::string>& argv) {
    calls.push_back(argv);
    return ToolOutcome{};
  });
  recorded.cleanupStaleEntries();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass",
                                                "-EncodedCommand", RunKeyLaunch::encodePsCommand()}));
  RunKeyLaunch throwing("C:\\miraxovpn.exe", kScratchKey, [](const std::vector<std::string>&) -> ToolOutcome {
    throw std::runtime_error("boom");
  });
  // Cleanup swallows exceptions thrown by the tool runner as well as failed outcomes.
  EXPECT_NO_THROW(throwing.cleanupStaleEntries());
  // With the real tools (wine has no PowerShell) it returns quietly.
  EXPECT_NO_THROW(RunKeyLaunch("C:\\miraxovpn.exe", kScratchKey).cleanupStaleEntries());
}

}  // namespace
}  // namespace miraxo::platform
