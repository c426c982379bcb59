/*
 * Implements a public-key envelope for JSON requests and the matching responses. The client makes
 * a fresh X25519 key pair per request, combines it with the server's static public key, and hashes
 * the shared secret together with both public keys into one symmetric key. The payload is sealed
 * with XChaCha20-Poly1305; a request's associated data is the version and timestamp, a response's
 * is the request's ephemeral public key. openRequest hands back that key and the "epk" text so
 * sealResponse can answer under the same key, and openResponse then opens the answer on the
 * client. The file also provides strict base64 helpers and the on-disk secret key file, and each
 * entry point that touches libsodium calls ensureSodium first.
 */
#include "envelope/envelope.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace miraxo::envelope {

using json = nlohmann::ordered_json;

namespace {

// Example: timestamp 0x0102 gives {kVersion, 0, 0, 0, 0, 0, 0, 0x01, 0x02}. Because this goes in
// as associated data, changing "ts" or "v" in transit makes decryption fail.
std::array<unsigned char, 9> requestAd(std::int64_t timestamp) {
  // version byte, then the timestamp as 8 bytes big-endian
  std::array<unsigned char, 9> ad{};
  ad[0] = static_cast<unsigned char>(kVersion);
  auto value = static_cast<std::uint64_t>(timestamp);
  for (int i = 8; i >= 1; --i) {
    ad[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value & 0xffu);
    value >>= 8;
  }
  return ad;
}

// Both sides must feed the same inputs in the same order: the shared secret, then the ephemeral
// public key, then the server public key. Binding both public keys means the same shared secret
// reached with other keys yields a different key. The hash state is wiped afterwards.
SharedKey deriveKey(const unsigned char* sharedSecret, const unsigned char* epk,
                    const unsigned char* serverPk) {
  SharedKey key;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kKeyBytes);
  crypto_generichash_update(&state, sharedSecret, crypto_scalarmult_BYTES);
  crypto_generichash_update(&state, epk, kKeyBytes);
  crypto_generichash_update(&state, serverPk, kKeyBytes);
  crypto_generichash_final(&state, key.data(), kKeyBytes);
  sodium_memzero(&state, sizeof state);
  return key;
}

// The output is the ciphertext followed by the authentication tag, so it is ABYTES longer than the
// input. The caller must pass a nonce of the cipher's nonce size.
std::string seal(std::string_view plain, const SharedKey& key, const unsigned char* nonce,
                 const unsigned char* ad, std::size_t adSize) {
  std::string cipher(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long cipherSize = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(cipher.data()), &cipherSize,
                                             reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(), ad, adSize, nullptr, nonce, key.data());
  cipher.resize(static_cast<std::size_t>(cipherSize));
  return cipher;
}

std::string open(std::string_view cipher, const SharedKey& key, const std::string& nonce,
                 const unsigned char* ad, std::size_t adSize) {
  // Checked before the subtraction below, which would otherwise wrap around on a short input.
  if (cipher.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES)
    throw EnvelopeError("envelope payload is too short");
  std::string plain(cipher.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long plainSize = 0;
  // Any tampering with the ciphertext, nonce, associated data or key returns nonzero, which
  // becomes an EnvelopeError; no partial plaintext is returned.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plainSize, nullptr,
          reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), ad, adSize,
          reinterpret_cast<const unsigned char*>(nonce.data()), key.data()) != 0)
    throw EnvelopeError("envelope authentication failed");
  plain.resize(static_cast<std::size_t>(plainSize));
  return plain;
}

json parseObject(std::string_view text) {
  // allow_exceptions is false, so malformed text yields a discarded value instead of throwing a
  // parse exception.
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) throw EnvelopeError("envelope is not a JSON object");
  return value;
}

}  // namespace

// ---- keys and encoding -----------------------------------------------------

SharedKey::SharedKey() = default;
// The key bytes are wiped whenever a SharedKey is destroyed, including each copy.
SharedKey::~SharedKey() {
  sodium_memzero(_bytes.data(), _bytes.size());
}
SharedKey::SharedKey(const SharedKey& other) = default;
SharedKey& SharedKey::operator=(const SharedKey& other) = default;
// sodium_memcmp compares in constant time, so the comparison's duration does not reveal where two
// keys first differ.
bool SharedKey::operator==(const SharedKey& other) const {
  return sodium_memcmp(_bytes.data(), other._bytes.data(), _bytes.size()) == 0;
}

void ensureSodium() {
  // The function-local static runs sodium_init once, even across threads. Since sodium_init
  // returns 1 when already initialised, the check is >= 0. A failed init is remembered and
  // rethrown on every call.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw EnvelopeError("libsodium could not be initialised");
}

std::string toBase64(const unsigned char* bytes, std::size_t size) {
  const std::size_t length = sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL);
  std::string out(length, '\0');
  sodium_bin2base64(out.data(), length, bytes, size, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating NUL: 32 bytes need 44 characters plus the NUL, i.e.
  // 45, and resizing drops the NUL.
  out.resize(length - 1);  // drop the terminating NUL
  return out;
}

std::string toBase64(std::string_view bytes) {
  return toBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<std::string> fromBase64(std::string_view text) {
  // libsodium 1.0.18 reads every byte above 0x7f as some digit, so it would
  // open "QU\xadDRA==" like "QUJDRA=="; only the alphabet and padding are base64.
  for (const char c : text) {
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/' || c == '=';
    if (!digit) return std::nullopt;
  }
  // This is an upper bound on the decoded size: 8 characters allow 9 bytes, while the decoded size
  // is at most 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = 0;
  const char* end = nullptr;
  // Checking that end reached the end of the text rejects input that decodes only partly, such as
  // trailing characters after the padding.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(size);
  return out;
}

std::string requireBase64Member(const json& object, const char* name, std::size_t exactSize) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string())
    throw EnvelopeError(std::string("envelope field '") + name + "' is missing or not a text");
  auto bytes = fromBase64(it->get_ref<const std::string&>());
  if (!bytes) throw EnvelopeError(std::string("envelope field '") + name + "' is not valid base64");
  // An exactSize of 0 accepts any length; the "payload" field relies on this.
  if (exactSize != 0 && bytes->size() != exactSize)
    throw EnvelopeError(std::string("envelope field '") + name + "' has the wrong length");
  return *bytes;
}

KeyPair generateKeyPair() {
  ensureSodium();
  KeyPair pair;
  crypto_box_keypair(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

std::string publicKeyBase64(const KeyPair& pair) {
  return toBase64(pair.publicKey.data(), pair.publicKey.size());
}

std::array<unsigned char, kKeyBytes> parsePublicKey(std::string_view base64) {
  auto bytes = fromBase64(base64);
  if (!bytes || bytes->size() != kKeyBytes)
    throw EnvelopeError("envelope public key is not a base64 32-byte key");
  std::array<unsigned char, kKeyBytes> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

void saveSecretKeyFile(const std::filesystem::path& path, const KeyPair& pair) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // The file holds the secret key only; loadSecretKeyFile derives the public key from it.
  const std::string line = toBase64(pair.secretKey.data(), pair.secretKey.size()) + "\n";
  // Created exclusively: an existing file, or a link planted in its place,
  // is never overwritten or followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EnvelopeError("cannot create key file " + path.string() + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  bool written =
      ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  // The descriptor is closed even when the write or fsync failed, and a close error also counts as
  // a failure.
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(path.c_str());
    throw EnvelopeError("cannot write key file " + path.string());
  }
}

KeyPair loadSecretKeyFile(const std::filesystem::path& path) {
  ensureSodium();
  std::ifstream in(path);
  if (!in) throw EnvelopeError("cannot read key file " + path.string());
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  auto bytes = fromBase64(line);
  if (!bytes || bytes->size() != kKeyBytes)
    throw EnvelopeError("key file " + path.string() + " does not hold a base64 32-byte key");
  KeyPair pair;
  std::copy(bytes->begin(), bytes->end(), pair.secretKey.begin());
  sodium_memzero(bytes->data(), bytes->size());
  // The public key is recomputed from the secret, so the file cannot hold a mismatched pair.
  crypto_scalarmult_base(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

KeyPair loadOrCreateKeyFile(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and goes to
  // loadSecretKeyFile, which then throws, instead of being created through. Any status other than
  // not_found, including an error reading it, takes the load path.
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
    return loadSecretKeyFile(path);
  KeyPair pair = generateKeyPair();
  saveSecretKeyFile(path, pair);
  return pair;
}

// ---- server side -----------------------------------------------------------

OpenedRequest openRequest(const json& envelope, const KeyPair& server) {
  ensureSodium();
  if (!envelope.is_object()) throw EnvelopeError("envelope is not a JSON object");
  const auto v = envelope.find("v");
  if (v == envelope.end() || !v->is_number_integer() || v->get<std::int64_t>() != kVersion)
    throw EnvelopeError("unsupported envelope version");
  const auto ts = envelope.find("ts");
  if (ts == envelope.end() || !ts->is_number_integer())
    throw EnvelopeError("envelope field 'ts' is missing or not an integer");

  // Length checks here guarantee that crypto_scalarmult and open below receive buffers of the
  // exact sizes they read.
  const std::string epk = requireBase64Member(envelope, "epk", kKeyBytes);
  const std::string nonce = requireBase64Member(envelope, "iv", kNonceBytes);
  const std::string cipher = requireBase64Member(envelope, "payload");

  const auto* epkBytes = reinterpret_cast<const unsigned char*>(epk.data());
  unsigned char shared[crypto_scalarmult_BYTES];
  // A nonzero return, as for a low-order point that yields an all-zero secret, is turned into an
  // error.
  if (crypto_scalarmult(shared, server.secretKey.data(), epkBytes) != 0)
    throw EnvelopeError("envelope public key is invalid");

  OpenedRequest opened;
  opened.key = deriveKey(shared, epkBytes, server.publicKey.data());
  sodium_memzero(shared, sizeof shared);
  // The timestamp is only checked for being an integer; it is authenticated through the associated
  // data rather than compared with any clock here.
  opened.timestamp = ts->get<std::int64_t>();
  const auto ad = requestAd(opened.timestamp);
  opened.payload = open(cipher, opened.key, nonce, ad.data(), ad.size());
  // The text exactly as the client sent it is kept, so sealResponse can echo the same string.
  opened.epk = envelope["epk"].get<std::string>();
  return opened;
}

OpenedRequest openRequestText(std::string_view envelopeText, const KeyPair& server) {
  // Text that is not a JSON object throws EnvelopeError before any decryption is tried.
  return openRequest(parseObject(envelopeText), server);
}

json sealResponse(std::string_view payloadText, const SharedKey& key, std::string_view epkBase64) {
  ensureSodium();
  // The decoded ephemeral key serves as associated data, binding the response to the request that
  // produced the key.
  auto epk = fromBase64(epkBase64);
  if (!epk || epk->size() != kKeyBytes) throw EnvelopeError("envelope field 'epk' has the wrong length");
  unsigned char nonce[kNonceBytes];
  // Each response gets a fresh random nonce; with a 24-byte XChaCha nonce, random choice is the
  // usual way to avoid reuse under one key.
  randombytes_buf(nonce, sizeof nonce);
  const std::string cipher =
      seal(payloadText, key, nonce, reinterpret_cast<const unsigned char*>(epk->data()), epk->size());
  json out;
  out["epk"] = std::string(epkBase64);
  out["iv"] = toBase64(nonce, sizeof nonce);
  out["payload"] = toBase64(cipher);
  return out;
}

// ---- client side -----------------------------------------------------------

SealedRequest sealRequest(std::string_view payloadText, std::int64_t timestamp,
                          std::string_view serverPublicKeyBase64) {
  ensureSodium();
  // An invalid server key throws before any key material is made.
  const auto serverPk = parsePublicKey(serverPublicKeyBase64);

  unsigned char epk[kKeyBytes];
  unsigned char esk[kKeyBytes];
  crypto_box_keypair(epk, esk);
  unsigned char shared[crypto_scalarmult_BYTES];
  const int rc = crypto_scalarmult(shared, esk, serverPk.data());
  // The ephemeral secret is wiped right after its single use; only the derived key survives in the
  // result, for openResponse.
  sodium_memzero(esk, sizeof esk);
  if (rc != 0) throw EnvelopeError("envelope public key is invalid");

  SealedRequest sealed;
  sealed.key = deriveKey(shared, epk, serverPk.data());
  sodium_memzero(shared, sizeof shared);

  unsigned char nonce[kNonceBytes];
  randombytes_buf(nonce, sizeof nonce);
  const auto ad = requestAd(timestamp);
  const std::string cipher = seal(payloadText, sealed.key, nonce, ad.data(), ad.size());

  sealed.epk = toBase64(epk, sizeof epk);
  // Members are written in the order v, ts, epk, iv, payload; ordered_json keeps that order when
  // serialised.
  sealed.envelope["v"] = kVersion;
  sealed.envelope["ts"] = timestamp;
  sealed.envelope["epk"] = sealed.epk;
  sealed.envelope["iv"] = toBase64(nonce, sizeof nonce);
  sealed.envelope["payload"] = toBase64(cipher);
  return sealed;
}

// The associated data is the "epk" carried in the response itself, so a response is opened under
// the key of the request it answers.
std::string openResponse(const json& envelope, const SharedKey& key) {
  ensureSodium();
  if (!envelope.is_object()) throw EnvelopeError("envelope is not a JSON object");
  const std::string epk = requireBase64Member(envelope, "epk", kKeyBytes);
  const std::string nonce = requireBase64Member(envelope, "iv", kNonceBytes);
  const std::string cipher = requireBase64Member(envelope, "payload");
  return open(cipher, key, nonce, reinterpret_cast<const unsigned char*>(epk.data()), epk.size());
}

}  // namespace miraxo::envelope
