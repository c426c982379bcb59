#pragma once
// The update archive's Ed25519 signature: made over the archive's bytes,
// checked against the public key of the app's own configuration. A key the
// server sends is never used: whoever can change the download can change it.

#include <filesystem>
#include <string_view>

namespace miraxo::update {

enum class SignatureCheck { valid, noPublicKey, badPublicKey, missing, malformed, mismatch, unreadable };

// `signatureBase64` and `publicKeyBase64` are standard base64 (64 and 32
// bytes once decoded).
SignatureCheck checkArchiveSignature(const std::filesystem::path& archive, std::string_view signatureBase64,
                                     std::string_view publicKeyBase64);

}  // namespace miraxo::update
