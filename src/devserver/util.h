#pragma once
// Small helpers shared by the backend's handlers.

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace miraxo::devserver {

using Json = nlohmann::ordered_json;

/// The backend's clock: system time plus an offset that tests can set.
class ServerClock {
 public:
  std::int64_t now() const;  // Unix seconds
  std::int64_t offset() const { return _offset.load(); }
  void setOffset(std::int64_t seconds) { _offset.store(seconds); }

 private:
  std::atomic<std::int64_t> _offset{0};
};

/// ISO 8601 in UTC with a trailing "Z"; JSON null for 0.
Json isoUtc(std::int64_t unixSeconds);
std::string isoUtcText(std::int64_t unixSeconds);
/// "YYYY-MM-DD" in UTC.
std::string utcDay(std::int64_t unixSeconds);

/// `n` random bytes from libsodium, as lower-case hex.
std::string randomHex(std::size_t bytes);

/// Argon2id hash in libsodium's string form.
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& hash, const std::string& password);

/// Number of Unicode code points in UTF-8 text; -1 when the text is not valid UTF-8.
long utf8Length(std::string_view text);

/// Copy of `value` with the secret members (see isSecretKey) masked at any depth:
/// texts by maskPassword, other non-null values as "***".
Json maskSecrets(const Json& value);

}  // namespace miraxo::devserver
