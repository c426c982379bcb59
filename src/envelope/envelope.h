#pragma once
// Request envelopes between the client and the backend.
//
// The client knows only the backend's X25519 public key. For each request it
// makes an ephemeral key pair, derives a shared key
//   key = BLAKE2b-256(X25519(esk, server_pk) || epk || server_pk)
// and seals the JSON payload with XChaCha20-Poly1305-IETF under a random
// 24-byte nonce. The version and timestamp are authenticated as associated
// data. The backend answers under the same shared key, echoing `epk`, with the
// raw epk bytes as associated data.
//
// Request:  {"v":1,"ts":<unix seconds>,"epk":b64,"iv":b64,"payload":b64}
// Response: {"epk":b64,"iv":b64,"payload":b64}
// Base64 is the standard alphabet with padding.
//
// Every failure throws EnvelopeError with a short English message.

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace miraxo::envelope {

inline constexpr int kVersion = 1;
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 24;

class EnvelopeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A 32-byte symmetric key; wiped when destroyed.
class SharedKey {
 public:
  SharedKey();
  ~SharedKey();
  SharedKey(const SharedKey& other);
  SharedKey& operator=(const SharedKey& other);

  unsigned char* data() { return _bytes.data(); }
  const unsigned char* data() const { return _bytes.data(); }
  bool operator==(const SharedKey& other) const;

 private:
  std::array<unsigned char, kKeyBytes> _bytes{};
};

struct KeyPair {
  std::array<unsigned char, kKeyBytes> publicKey{};
  std::array<unsigned char, kKeyBytes> secretKey{};
};

/// Makes sure libsodium is initialised; cheap after the first call.
void ensureSodium();

std::string toBase64(std::string_view bytes);
std::string toBase64(const unsigned char* bytes, std::size_t size);
/// Standard base64 with padding; nullopt when the text is not valid base64.
std::optional<std::string> fromBase64(std::string_view text);

// ---- server side -----------------------------------------------------------

KeyPair generateKeyPair();
std::string publicKeyBase64(const KeyPair& pair);
/// Parses a base64 X25519 public key (32 bytes).
std::array<unsigned char, kKeyBytes> parsePublicKey(std::string_view base64);

/// Creates `path` (mode 0600, never over an existing file or link) holding
/// the secret key (base64, one line).
void saveSecretKeyFile(const std::filesystem::path& path, const KeyPair& pair);
/// Reads a file written by saveSecretKeyFile and derives the public key.
KeyPair loadSecretKeyFile(const std::filesystem::path& path);
/// Loads the key pair at `path`, creating it first when the file is missing.
KeyPair loadOrCreateKeyFile(const std::filesystem::path& path);

struct OpenedRequest {
  std::string payload;  ///< the JSON text the client sealed
  std::int64_t timestamp = 0;
  std::string epk;  ///< base64 ephemeral public key, to echo back
  SharedKey key;
};

/// Opens a request envelope (object or its JSON text) with the server's keys.
OpenedRequest openRequest(const nlohmann::ordered_json& envelope, const KeyPair& server);
OpenedRequest openRequestText(std::string_view envelopeText, const KeyPair& server);

/// Seals a response payload (JSON text) for the client that sent `epk`.
nlohmann::ordered_json sealResponse(std::string_view payloadText, const SharedKey& key,
                                    std::string_view epkBase64);

// ---- client side -----------------------------------------------------------

struct SealedRequest {
  nlohmann::ordered_json envelope;
  std::string epk;  ///< base64, the key under which to remember `key`
  SharedKey key;
};

SealedRequest sealRequest(std::string_view payloadText, std::int64_t timestamp,
                          std::string_view serverPublicKeyBase64);

/// Opens a response envelope with the shared key of its request; returns the
/// payload JSON text.
std::string openResponse(const nlohmann::ordered_json& envelope, const SharedKey& key);

/// Reads a text member holding base64 of an exact decoded size (0: any size).
std::string requireBase64Member(const nlohmann::ordered_json& object, const char* name,
                                std::size_t exactSize = 0);

}  // namespace miraxo::envelope
