#include "devserver/store.h"

#include <sodium.h>

namespace miraxo::devserver {

namespace {

// Every statement uses IF NOT EXISTS, so running this again on an existing database is harmless,
// and existing tables keep the columns they have. The devices UNIQUE pair is the conflict target
// for recordLogin, and the draws primary key allows one row per user per day.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  uid TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT '1',
  member_level INTEGER NOT NULL DEFAULT 0,
  valid_from INTEGER NOT NULL DEFAULT 0,
  valid_until INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT 0,
  force_device_limit INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS devices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id),
  device_id TEXT NOT NULL,
  hardware_id TEXT NOT NULL DEFAULT '',
  machine_name TEXT NOT NULL DEFAULT '',
  system TEXT NOT NULL DEFAULT '',
  first_login_at INTEGER NOT NULL DEFAULT 0,
  last_login_at INTEGER NOT NULL DEFAULT 0,
  last_seen_at INTEGER NOT NULL DEFAULT 0,
  removed INTEGER NOT NULL DEFAULT 0,
  UNIQUE(user_id, device_id)
);
CREATE TABLE IF NOT EXISTS tokens (
  token TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id);
CREATE TABLE IF NOT EXISTS continents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL, name_en TEXT NOT NULL, name_zh_tw TEXT NOT NULL, name_ru TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS regions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  continent_id INTEGER NOT NULL,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL, name_en TEXT NOT NULL, name_zh_tw TEXT NOT NULL, name_ru TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS nodes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  region_id INTEGER NOT NULL,
  name TEXT NOT NULL, protocol TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL,
  sni TEXT NOT NULL DEFAULT '', insecure INTEGER NOT NULL DEFAULT 0, password TEXT NOT NULL DEFAULT '',
  uuid TEXT NOT NULL DEFAULT '', public_key TEXT NOT NULL DEFAULT '', short_id TEXT NOT NULL DEFAULT '',
  server_name TEXT NOT NULL DEFAULT '', fingerprint TEXT NOT NULL DEFAULT '', flow TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL, device_id TEXT NOT NULL, node_id INTEGER NOT NULL, created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS blogs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL, title_en TEXT NOT NULL, title_zh_tw TEXT NOT NULL, title_ru TEXT NOT NULL,
  content TEXT NOT NULL, content_en TEXT NOT NULL, content_zh_tw TEXT NOT NULL, content_ru TEXT NOT NULL,
  published_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS support_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL, sender_type INTEGER NOT NULL, msg_type INTEGER NOT NULL,
  content TEXT NOT NULL, sent_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS support_user ON support_messages(user_id, id);
CREATE TABLE IF NOT EXISTS draws (
  user_id INTEGER NOT NULL, day TEXT NOT NULL, won INTEGER NOT NULL, hours INTEGER NOT NULL,
  drawn_at INTEGER NOT NULL, PRIMARY KEY(user_id, day)
);
CREATE TABLE IF NOT EXISTS invitations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  inviter_id INTEGER NOT NULL, invitee_id INTEGER NOT NULL, reward_hours INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

// The order here fixes the indices 0 to 9 in readUser, so the two must change together.
constexpr const char* kUserColumns =
    "id, username, uid, password_hash, status, member_level, valid_from, valid_until, created_at, "
    "force_device_limit";

User readUser(const Stmt& s) {
  User u;
  u.id = s.i64(0);
  u.username = s.text(1);
  u.uid = s.text(2);
  u.passwordHash = s.text(3);
  u.status = s.text(4);
  u.memberLevel = static_cast<int>(s.i64(5));
  u.validFrom = s.i64(6);
  u.validUntil = s.i64(7);
  u.createdAt = s.i64(8);
  // Any nonzero stored value counts as true.
  u.forceDeviceLimit = s.i64(9) != 0;
  return u;
}

// The order here fixes the indices 0 to 8 in readDevice.
constexpr const char* kDeviceColumns =
    "id, device_id, hardware_id, machine_name, system, first_login_at, last_login_at, last_seen_at, removed";

Device readDevice(const Stmt& s) {
  Device d;
  d.id = s.i64(0);
  d.deviceId = s.text(1);
  d.hardwareId = s.text(2);
  d.machineName = s.text(3);
  d.system = s.text(4);
  d.firstLoginAt = s.i64(5);
  d.lastLoginAt = s.i64(6);
  d.lastSeenAt = s.i64(7);
  d.removed = s.i64(8) != 0;
  return d;
}

// Tokens are kept only as hashes, so a copied database signs nobody in.
std::string tokenKey(const std::string& token) {
  // Hashes with unkeyed BLAKE2b at the default length, which gives 64 hex characters. The same
  // token always produces the same key, so saveToken and token() find the same row.
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  char hex[crypto_generichash_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace

Store::Store(const std::filesystem::path& file) : _db(file) {
  // SQLite turns foreign keys on per connection, so this has to run on every open, before migrate.
  _db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  migrate();
}

void Store::migrate() {
  _db.exec(kSchema);
}

// The username column is COLLATE NOCASE, so "Alice" finds "alice". The folding applies to ASCII
// letters only.
std::optional<User> Store::userByName(const std::string& username) {
  std::lock_guard lock(_mutex);
  auto s = _db.prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE username = ?");
  s.with(username);
  if (!s.step()) return std::nullopt;
  return readUser(s);
}

std::optional<User> Store::userById(std::int64_t id) {
  std::lock_guard lock(_mutex);
  auto s = _db.prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?");
  s.with(id);
  if (!s.step()) return std::nullopt;
  return readUser(s);
}

std::optional<User> Store::userByUid(const std::string& uid) {
  std::lock_guard lock(_mutex);
  auto s = _db.prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE uid = ?");
  s.with(uid);
  if (!s.step()) return std::nullopt;
  return readUser(s);
}

std::int64_t Store::createUser(const NewUser& user) {
  std::lock_guard lock(_mutex);
  Transaction tx(_db);
  // The insert and the uid update below belong to one transaction, committed only after both have
  // run.
  _db.prepare(
         "INSERT INTO users (username, password_hash, member_level, valid_from, valid_until, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?)")
      .with(user.username, user.passwordHash, user.memberLevel, user.validFrom, user.validUntil,
            user.createdAt)
      .run();
  const auto id = _db.lastInsertId();
  // The public account number doubles as the invitation code.
  _db.prepare("UPDATE users SET uid = ? WHERE id = ?").with(std::to_string(100000 + id), id).run();
  tx.commit();
  return id;
}

void Store::setPasswordHash(std::int64_t userId, const std::string& hash) {
  std::lock_guard lock(_mutex);
  _db.prepare("UPDATE users SET password_hash = ? WHERE id = ?").with(hash, userId).run();
}

// An id with no matching row changes nothing, and the call does not report it.
void Store::setStatus(std::int64_t userId, const std::string& status) {
  std::lock_guard lock(_mutex);
  _db.prepare("UPDATE users SET status = ? WHERE id = ?").with(status, userId).run();
}

void Store::setMembership(std::int64_t userId, int level, std::int64_t validFrom, std::int64_t validUntil) {
  std::lock_guard lock(_mutex);
  _db.prepare("UPDATE users SET member_level = ?, valid_from = ?, valid_until = ? WHERE id = ?")
      .with(level, validFrom, validUntil, userId)
      .run();
}

void Store::addMembershipHours(std::int64_t userId, int hours, std::int64_t now) {
  std::lock_guard lock(_mutex);
  // Hours are added to whichever is later, the current end or now. For example, with valid_until
  // 1000, now 5000 and 2 hours, the new end is 5000 + 7200 = 12200.
  _db.prepare("UPDATE users SET valid_until = MAX(valid_until, ?) + ? WHERE id = ?")
      .with(now, static_cast<std::int64_t>(hours) * 3600, userId)
      .run();
}

void Store::setForceDeviceLimit(std::int64_t userId, bool on) {
  std::lock_guard lock(_mutex);
  _db.prepare("UPDATE users SET force_device_limit = ? WHERE id = ?").with(on, userId).run();
}

std::int64_t Store::userCount() {
  std::lock_guard lock(_mutex);
  auto s = _db.prepare("SELECT COUNT(*) FROM users");
  // COUNT(*) always returns exactly one row, so the step result is not checked.
  s.step();
  return s.i64(0);
}

std::vector<Device> Store::devices(std::int64_t userId) {
  std::lock_guard lock(_mutex);
  // Only devices that are not removed are returned, ordered by first login with id breaking ties.
  auto s = _db.prepare(std::string("SELECT ") + kDeviceColumns +
                       " FROM devices WHERE user_id = ? AND removed = 0 ORDER BY first_login_at, id");
  s.with(userId);
  std::vector<Device> out;
  while (s.step()) out.push_back(readDevice(s));
  return out;
}

// Unlike devices(), this also finds rows marked removed.
std::optional<Device> Store::device(std::int64_t userId, const std::string& deviceId) {
  std::lock_guard lock(_mutex);
  auto s = _db.prepare(std::string("SELECT ") + kDeviceColumns +
                       " FROM devices WHERE user_id = ? AND device_id = ?");
  s.with(userId, deviceId);
  if (!s.step()) return std::nullopt;
  return readDevice(s);
}

void Store::recordLogin(std::int64_t userId, const Device& d, std::int64_t now) {
  std::lock_guard lock(_mutex);
  // On a repeat login, first_login_at keeps its old value and a removed device becomes active
  // again.
  _db.prepare(
         "INSERT INTO devices (user_id, device_id, hardware_id, machine_name, system, first_login_at, "
         "last_login_at, last_seen_at, removed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0) "
         "ON CONFLICT(user_id, device_id) DO UPDATE SET hardware_id = excluded.hardware_id, "
         "machine_name = excluded.machine_name, system = excluded.system, last_login_at = "
         "excluded.last_login_at, "
         "last_seen_at = excluded.last_seen_at, removed = 0")
      .with(userId, d.deviceId, d.hardwareId, d.machineName, d.system, now, now, now)
      .run();
}

void Store::touchDevice(std::int64_t userId, const std::string& deviceId, std::int64_t now) {
  std::lock_guard lock(_mutex);
  _db.prepare("UPDATE devices SET last_seen_at = ? WHERE user_id = ? AND device_id = ?")
      .with(now, userId, deviceId)
      .run();
}

// This is a soft delete. It returns true only when an active row was flipped, so a second call for
// the same device returns false.
bool Store::removeDevice(std::int64_t userId, const std::string& deviceId) {
  std::lock_guard lock(_mutex);
  _db.prepare("UPDATE devices SET removed = 1 WHERE user_id = ? AND device_id = ? AND removed = 0")
      .with(userId, deviceId)
      .run();
  return _db.changes() > 0;
}

// Saving the same token again replaces its user, device and expiry.
void Store::saveToken(const std::string& token, const Token& info) {
  std::lock_guard lock(_mutex);
  _db.prepare("INSERT OR REPLACE INTO tokens (token, user_id, device_id, expires_at) VALUES (?, ?, ?, ?)")
      .with(tokenKey(token), info.userId, info.deviceId, info.expiresAt)
      .run();
}

// The expiry is not checked here; the caller gets expires_at and compares it.
std::optional<Token> Store::token(const std::string& token) {
  std::lock_guard lock(_mutex);
  auto s = _db.prepare("SELECT user_id, device_id, expires_at FROM tokens WHERE token = ?");
  s.with(tokenKey(token));
  if (!s.step()) return std::nullopt;
  return Token{s.i64(0), s.text(1), s.i64(2)};
}

void Store::expireTokens(std::int64_t userId, std::int64_t now) {
  std::lock_guard lock(_mutex);
  // With now = 1000, a token expiring at 5000 becomes 999, while one already at 500 keeps 500.
  _db.prepare("UPDATE tokens SET expires_at = MIN(expires_at, ?) WHERE user_id = ?")
      .with(now - 1, userId)
      .run();
}

void Store::revokeTokens(std::int64_t userId) {
  std::lock_guard lock(_mutex);
  // This deletes the rows, unlike expireTokens, which keeps them with a past expiry.
  _db.prepare("DELETE FROM tokens WHERE user_id = ?").with(userId).run();
}

std::optional<std::string> Store::setting(const std::string& key) {
  std::lock_guard lock(_mutex);
  auto s = _db.prepare("SELECT value FROM settings WHERE key = ?");
  s.with(key);
  // A missing key gives nullopt, which callers can tell apart from a stored empty value.
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

void Store::setSetting(const std::string& key, const std::string& value) {
  std::lock_guard lock(_mutex);
  // An existing key has its value overwritten.
  _db.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)").with(key, value).run();
}

}  // namespace miraxo::devserver
