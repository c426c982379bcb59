/*
 * Verifies a detached Ed25519 signature over an archive's whole contents with libsodium. Key and
 * signature arrive as base64 and must decode to exact lengths. Problems are reported in a fixed
 * order: key, then signature, then file. A missing key therefore wins over a missing signature.
 */
#include "app/update/archive_signature.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace miraxo::update {
namespace {

std::optional<std::vector<unsigned char>> fromBase64(std::string_view text, std::size_t expected) {
  std::vector<unsigned char> bytes(expected + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Decoding skips spaces, CR and LF. The whole text must be consumed, and the result must be
  // exactly the expected size: 32 bytes for a key, 64 for a signature.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != expected) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

SignatureCheck checkArchiveSignature(const std::filesystem::path& archive, std::string_view signatureBase64,
                                     std::string_view publicKeyBase64) {
  // sodium_init may run repeatedly; it returns 1 when already initialised, and only a negative
  // value is a failure.
  if (sodium_init() < 0) return SignatureCheck::unreadable;
  if (publicKeyBase64.empty()) return SignatureCheck::noPublicKey;
  const auto key = fromBase64(publicKeyBase64, crypto_sign_PUBLICKEYBYTES);
  if (!key) return SignatureCheck::badPublicKey;
  if (signatureBase64.empty()) return SignatureCheck::missing;
  const auto signature = fromBase64(signatureBase64, crypto_sign_BYTES);
  if (!signature) return SignatureCheck::malformed;
  std::ifstream in(archive, std::ios::binary);
  if (!in) return SignatureCheck::unreadable;
  // The whole archive is read into memory for the one-shot check; bad() then catches a read error.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  if (in.bad()) return SignatureCheck::unreadable;
  return crypto_sign_verify_detached(signature->data(), bytes.data(), bytes.size(), key->data()) == 0
             ? SignatureCheck::valid
             : SignatureCheck::mismatch;
}

}  // namespace miraxo::update
