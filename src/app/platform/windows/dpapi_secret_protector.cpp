/*
 * Protects secrets with the Windows data protection API, using this program's fixed entropy, and
 * stores the blob as the marker followed by its Base64. protect encrypts, encodes and prefixes;
 * unprotect strips the marker, decodes and decrypts, and turns every failure into an empty text.
 * defaultSecretProtector hands one shared instance to the whole process.
 */
#include "app/platform/windows/dpapi_secret_protector.h"

// windows.h first: the crypto headers rely on its types.
// clang-format off
#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>
// clang-format on

#include <memory>
#include <vector>

namespace miraxo::platform {
namespace {

// Ties the blobs to this program: another program of the same user cannot open them with a
// bare CryptUnprotectData call.
constexpr char kEntropy[] = "miraxovpn.account.password";

DATA_BLOB entropyBlob() {
  // The length leaves out the terminating null, so only the text's characters are mixed in.
  return DATA_BLOB{static_cast<DWORD>(sizeof kEntropy - 1),
                   reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
}

std::string toBase64(const BYTE* data, DWORD size) {
  DWORD length = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // The first call, with a null buffer, only asks for the length; the second fills the buffer and
  // reports the length written, hence the resize.
  if (!::CryptBinaryToStringA(data, size, flags, nullptr, &length)) return {};
  std::string out(length, '\0');
  if (!::CryptBinaryToStringA(data, size, flags, out.data(), &length)) return {};
  out.resize(length);
  return out;
}

bool fromBase64(std::string_view text, std::vector<BYTE>& out) {
  DWORD size = 0;
  // Empty text is rejected before the size query, so a bare marker unprotects to an empty text.
  if (text.empty() || !::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                                              CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
    return false;
  out.resize(size);
  return ::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out.data(),
                                &size, nullptr, nullptr) != FALSE;
}

}  // namespace

bool DpapiSecretProtector::isProtected(std::string_view stored) const {
  // A plain prefix compare; a value shorter than the marker fails it.
  return stored.substr(0, kMarker.size()) == kMarker;
}

std::string DpapiSecretProtector::protect(std::string_view plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB entropy = entropyBlob();
  DATA_BLOB out{};
  // With UI_FORBIDDEN the call fails instead of showing a prompt.
  if (!::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw SecretProtectionError("CryptProtectData failed: " + std::to_string(::GetLastError()));
  const std::string text = toBase64(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  if (text.empty()) throw SecretProtectionError("encoding the protected secret failed");
  return std::string(kMarker) + text;
}

std::string DpapiSecretProtector::unprotect(std::string_view stored) {
  // An unmarked value is taken as clear text stored earlier or by hand.
  if (!isProtected(stored)) return std::string(stored);
  std::vector<BYTE> blob;
  if (!fromBase64(stored.substr(kMarker.size()), blob)) return {};
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB entropy = entropyBlob();
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return {};
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return plain;
}

std::shared_ptr<SecretProtector> defaultSecretProtector() {
  // Created once, even when the first calls come at the same time, and shared by every caller.
  static const auto instance = std::make_shared<DpapiSecretProtector>();
  return instance;
}

}  // namespace miraxo::platform
