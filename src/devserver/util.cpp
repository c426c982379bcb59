/*
 * Shared backend helpers. ServerClock adds an adjustable atomic offset to system time, and the ISO
 * and day formatters turn those Unix seconds into UTC text. Password hashing and verification both
 * run Argon2id through libsodium and share a limit of two concurrent runs. The file also offers
 * random hex tokens, a UTF-8 code point count, and a recursive masker that hides secret members in
 * JSON.
 */
#include "devserver/util.h"

#include <sodium.h>

#include <chrono>
#include <ctime>
#include <semaphore>
#include <stdexcept>
#include <vector>

#include "common/mask.h"

namespace miraxo::devserver {

// System time is truncated to whole seconds before the offset is added; an offset of 3600 makes
// now() one hour ahead.
std::int64_t ServerClock::now() const {
  const auto sys =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return sys + _offset.load();
}

std::string isoUtcText(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // gmtime_r writes into the local tm, so concurrent callers do not share state.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Json isoUtc(std::int64_t unixSeconds) {
  // Zero means unset here, so it becomes JSON null instead of the epoch.
  if (unixSeconds == 0) return nullptr;
  return isoUtcText(unixSeconds);
}

std::string utcDay(std::int64_t unixSeconds) {
  // The first ten characters of the ISO text are its YYYY-MM-DD part.
  return isoUtcText(unixSeconds).substr(0, 10);
}

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex writes a terminating NUL, hence the extra byte, which pop_back then drops: 16
  // bytes become 32 hex characters.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

namespace {

// Each Argon2id run takes 64 MiB; a burst of sign-ins must not take the
// machine's memory, so only two run at a time.
std::counting_semaphore<2> hashSlots(2);

// The semaphore is acquired on construction and released on destruction, so a slot is returned
// even when hashing throws.
struct HashSlot {
  HashSlot() { hashSlots.acquire(); }
  ~HashSlot() { hashSlots.release(); }
};

}  // namespace

std::string hashPassword(const std::string& password) {
  HashSlot slot;
  char out[crypto_pwhash_STRBYTES];
  // The output is a NUL-terminated string that fits crypto_pwhash_STRBYTES and embeds the
  // algorithm, salt and limits, so verification needs no other parameters.
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return out;
}

bool verifyPassword(const std::string& hash, const std::string& password) {
  // A hash of STRBYTES bytes or more cannot be a stored string, so it is rejected before a slot is
  // taken.
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  // Verification reruns Argon2id with the same memory cost, so it also waits for a slot.
  HashSlot slot;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

long utf8Length(std::string_view text) {
  long count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte fixes the sequence length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx
    // 4, and any other byte makes the result -1.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence running past the end of the text, as when "é" (C3 A9) is cut after C3, returns
    // -1.
    if (len == 0 || i + len > text.size()) return -1;
    for (std::size_t k = 1; k < len; ++k) {
      // Each following byte must have the form 10xxxxxx.
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return -1;
    }
    i += len;
    ++count;
  }
  return count;
}

// Arrays and objects are rebuilt recursively and keep their member order; other values are
// returned unchanged.
Json maskSecrets(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(maskSecrets(item));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (const auto& [key, item] : value.items()) {
    const bool secret = isSecretKey(key);
    if (secret && item.is_string()) {
      out[key] = maskPassword(item.get_ref<const std::string&>());
    } else if (secret && !item.is_null()) {
      out[key] = "***";
    } else {
      // A secret key whose value is null stays null through this branch.
      out[key] = maskSecrets(item);
    }
  }
  return out;
}

}  // namespace miraxo::devserver
