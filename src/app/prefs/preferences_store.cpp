/*
 * Keeps typed preference values in an SQLite table of key, type tag and bytes, in a file created
 * with owner-only access. The constructor creates the file, switches on WAL with full sync, runs a
 * quick integrity check, creates the table and prepares five persistent statements. Every read and
 * write reuses those statements under one mutex. Getters read a row through _read and throw
 * PreferencesTypeError when the stored type differs from the one asked for; setters encode the
 * value and upsert it through _write. instance() opens one shared store at the default path on
 * first use.
 */
#include "app/prefs/preferences_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace miraxo::prefs {
namespace {

namespace fs = std::filesystem;

// Stored type tags. They are part of the file format: never renumber.
constexpr int kTagText = 0;
constexpr int kTagBool = 1;
constexpr int kTagList = 2;

int tagOf(PreferenceType type) {
  switch (type) {
    case PreferenceType::text:
      return kTagText;
    case PreferenceType::boolean:
      return kTagBool;
    case PreferenceType::textList:
      return kTagList;
  }
  // Reached only for a value outside the three enumerators.
  return kTagText;
}

// These names appear only in type-mismatch messages.
const char* nameOf(PreferenceType type) {
  switch (type) {
    case PreferenceType::text:
      return "text";
    case PreferenceType::boolean:
      return "boolean";
    case PreferenceType::textList:
      return "list of texts";
  }
  return "?";
}

// Creates the file with owner-only access before SQLite touches it; SQLite
// gives its -wal and -shm files the same mode as the database file.
void createPrivateFile(const fs::path& file) {
  std::error_code ec;
  fs::path dir = file.parent_path();
  // The folder is restricted to its owner only when it is created here; an existing folder keeps
  // its mode.
  if (!dir.empty() && !fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      throw PreferencesError("cannot create preferences folder " + dir.string() + ": " + ec.message());
    }
    ::chmod(dir.c_str(), 0700);
  }
  // Without O_EXCL an existing file is opened too, and the 0600 mode argument only applies to a
  // new file, so fchmod follows to restrict an existing one as well.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw PreferencesError("cannot open preferences database " + file.string() + ": " + std::strerror(errno));
  }
  ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

PreferencesStore::PreferencesStore(const fs::path& file) : _path(file) {
  createPrivateFile(file);
  // NOMUTEX drops SQLite's own per-connection locking; instead the class's mutex serialises every
  // use of the shared statements.
  int rc = sqlite3_open_v2(file.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A handle can come back even on failure; its message is more specific than the code's generic
    // text, and it must still be closed.
    std::string message = _db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc);
    sqlite3_close(_db);
    _db = nullptr;
    throw PreferencesError("cannot open preferences database " + file.string() + ": " + message);
  }
  try {
    // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(_db, 5000);
    sqlite3_extended_result_codes(_db, 1);
    // A garbage file fails here ("file is not a database"); it is left as it is.
    auto pragma = [this](const char* sql, const char* what) {
      char* err = nullptr;
      if (sqlite3_exec(_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string message = err ? err : sqlite3_errmsg(_db);
        sqlite3_free(err);
        _fail(std::string(what) + " " + _path.string() + ": " + message);
      }
    };
    pragma("PRAGMA journal_mode=WAL", "cannot open preferences database");
    // FULL syncs the WAL at every commit: a completed set survives a crash.
    pragma("PRAGMA synchronous=FULL", "cannot open preferences database");

    std::string check;
    char* err = nullptr;
    // The callback joins every row of the check with "; "; a sound database gives exactly one row,
    // "ok".
    rc = sqlite3_exec(
        _db, "PRAGMA quick_check",
        [](void* out, int, char** values, char**) {
          auto* text = static_cast<std::string*>(out);
          if (!text->empty()) *text += "; ";
          *text += values[0] ? values[0] : "";
          return 0;
        },
        &check, &err);
    if (rc != SQLITE_OK) {
      std::string message = err ? err : sqlite3_errmsg(_db);
      sqlite3_free(err);
      _fail("preferences database " + _path.string() + " is damaged: " + message);
    }
    // Any other text lists the problems found, and the store refuses to open.
    if (check != "ok") _fail("preferences database " + _path.string() + " is damaged: " + check);

    // WITHOUT ROWID stores rows by the key itself; value is a BLOB so texts keep their exact
    // bytes.
    pragma(
        "CREATE TABLE IF NOT EXISTS preferences("
        " key TEXT PRIMARY KEY NOT NULL,"
        " type INTEGER NOT NULL,"
        " value BLOB NOT NULL) WITHOUT ROWID",
        "cannot prepare preferences database");

    auto prepare = [this](const char* sql, sqlite3_stmt** out) {
      // Persistent statements stay prepared for the store's lifetime and are reused through reset
      // and rebinding.
      if (sqlite3_prepare_v3(_db, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr) != SQLITE_OK) {
        _fail(std::string("cannot prepare preferences statement: ") + sqlite3_errmsg(_db));
      }
    };
    prepare("SELECT type, value FROM preferences WHERE key = ?1", &_select);
    prepare(
        "INSERT INTO preferences(key, type, value) VALUES(?1, ?2, ?3)"
        " ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value",
        &_upsert);
    prepare("DELETE FROM preferences WHERE key = ?1", &_delete);
    prepare("DELETE FROM preferences", &_deleteAll);
    prepare("SELECT key FROM preferences ORDER BY key", &_listKeys);
  } catch (...) {
    // Finalizes the statements and closes the connection before rethrowing, so a failed open keeps
    // no handle.
    for (sqlite3_stmt* s : {_select, _upsert, _delete, _deleteAll, _listKeys}) sqlite3_finalize(s);
    sqlite3_close_v2(_db);
    _db = nullptr;
    throw;
  }
}

PreferencesStore::~PreferencesStore() {
  for (sqlite3_stmt* s : {_select, _upsert, _delete, _deleteAll, _listKeys}) sqlite3_finalize(s);
  sqlite3_close_v2(_db);
}

// The local mutex makes concurrent first calls open only one store; if the constructor throws, the
// pointer stays empty and the next call tries again.
PreferencesStore& PreferencesStore::instance() {
  static std::mutex mutex;
  static std::unique_ptr<PreferencesStore> store;
  std::lock_guard lock(mutex);
  if (!store) store = std::make_unique<PreferencesStore>(defaultPath());
  return *store;
}

fs::path PreferencesStore::defaultPath() {
  fs::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and the folder under HOME is used instead.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw PreferencesError("cannot locate the preferences folder: HOME is not set");
    base = fs::path(home) / ".local" / "share";
  }
  return base / "miraxovpn" / "preferences.sqlite3";
}

// Always throws, so no code after a _fail call runs.
void PreferencesStore::_fail(const std::string& what) const {
  throw PreferencesError(what);
}

std::optional<PreferencesStore::Row> PreferencesStore::_read(std::string_view key) const {
  std::lock_guard lock(_mutex);
  // Reset first in case an earlier use left the statement mid-step.
  sqlite3_reset(_select);
  // With SQLITE_STATIC the key bytes are not copied, so they must stay valid until the bindings
  // are cleared below, which happens under the same lock.
  sqlite3_bind_text(_select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  int rc = sqlite3_step(_select);
  std::optional<Row> row;
  if (rc == SQLITE_ROW) {
    int tag = sqlite3_column_int(_select, 0);
    const void* data = sqlite3_column_blob(_select, 1);
    int size = sqlite3_column_bytes(_select, 1);
    // A zero-length blob can give a null pointer, which becomes an empty text.
    std::string value(static_cast<const char*>(data), data ? static_cast<size_t>(size) : 0);
    PreferenceType type;
    switch (tag) {
      case kTagText:
        type = PreferenceType::text;
        break;
      case kTagBool:
        type = PreferenceType::boolean;
        break;
      case kTagList:
        type = PreferenceType::textList;
        break;
      default:
        sqlite3_reset(_select);
        // The statement is reset before throwing, so the next read starts clean.
        _fail("preference '" + std::string(key) + "' has an unknown stored type " + std::to_string(tag));
    }
    row = Row{type, std::move(value)};
  } else if (rc != SQLITE_DONE) {
    std::string message = sqlite3_errmsg(_db);
    sqlite3_reset(_select);
    _fail("cannot read preference '" + std::string(key) + "': " + message);
  }
  sqlite3_reset(_select);
  sqlite3_clear_bindings(_select);
  return row;
}

namespace {
[[noreturn]] void wrongType(std::string_view key, PreferenceType stored, PreferenceType asked) {
  throw PreferencesTypeError("preference '" + std::string(key) + "' holds a " + nameOf(stored) + ", not a " +
                             nameOf(asked));
}
}  // namespace

std::optional<std::string> PreferencesStore::getText(std::string_view key) const {
  auto row = _read(key);
  if (!row) return std::nullopt;
  if (row->type != PreferenceType::text) wrongType(key, row->type, PreferenceType::text);
  return std::move(row->value);
}

std::optional<bool> PreferencesStore::getBool(std::string_view key) const {
  auto row = _read(key);
  if (!row) return std::nullopt;
  if (row->type != PreferenceType::boolean) wrongType(key, row->type, PreferenceType::boolean);
  // Stored as "1" or "0"; any other bytes read as false.
  return row->value == "1";
}

std::optional<std::vector<std::string>> PreferencesStore::getTextList(std::string_view key) const {
  auto row = _read(key);
  if (!row) return std::nullopt;
  if (row->type != PreferenceType::textList) wrongType(key, row->type, PreferenceType::textList);
  // Parsing without exceptions gives a discarded value for bad JSON, which then fails the array
  // check.
  auto json = nlohmann::json::parse(row->value, nullptr, false);
  if (!json.is_array()) _fail("preference '" + std::string(key) + "' holds a damaged list");
  std::vector<std::string> out;
  out.reserve(json.size());
  for (const auto& item : json) {
    if (!item.is_string()) _fail("preference '" + std::string(key) + "' holds a damaged list");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Reads the row only for its tag; an unknown tag still throws inside _read.
std::optional<PreferenceType> PreferencesStore::typeOf(std::string_view key) const {
  auto row = _read(key);
  if (!row) return std::nullopt;
  return row->type;
}

std::vector<std::string> PreferencesStore::keys() const {
  std::lock_guard lock(_mutex);
  std::vector<std::string> out;
  sqlite3_reset(_listKeys);
  int rc;
  while ((rc = sqlite3_step(_listKeys)) == SQLITE_ROW) {
    // Keys come in ascending order because of the ORDER BY.
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(_listKeys, 0)));
  }
  // The error text is copied before the reset, which could replace it.
  std::string message = sqlite3_errmsg(_db);
  sqlite3_reset(_listKeys);
  if (rc != SQLITE_DONE) _fail("cannot list preferences: " + message);
  return out;
}

void PreferencesStore::_exec(sqlite3_stmt* statement, const char* what) {
  int rc = sqlite3_step(statement);
  // The message is copied before the reset; clearing the bindings drops the pointers to
  // caller-owned bytes that were bound as STATIC.
  std::string message = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(_db);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (rc != SQLITE_DONE) _fail(std::string(what) + ": " + message);
}

void PreferencesStore::_write(std::string_view key, PreferenceType type, std::string_view value) {
  std::lock_guard lock(_mutex);
  sqlite3_bind_text(_upsert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  // The value column is NOT NULL, so an empty value is bound below with a non-null pointer and
  // size 0.
  sqlite3_bind_int(_upsert, 2, tagOf(type));
  // A blob keeps the bytes exactly as given (an empty text stays empty, not NULL).
  sqlite3_bind_blob(_upsert, 3, value.empty() ? "" : value.data(), static_cast<int>(value.size()),
                    SQLITE_STATIC);
  // The temporary message lives until the end of this full expression, and _exec copies it into
  // its own string before throwing.
  _exec(_upsert, ("cannot store preference '" + std::string(key) + "'").c_str());
}

void PreferencesStore::setText(std::string_view key, std::string_view value) {
  _write(key, PreferenceType::text, value);
}

void PreferencesStore::setBool(std::string_view key, bool value) {
  // Example: true is stored as the one-byte text "1".
  _write(key, PreferenceType::boolean, value ? "1" : "0");
}

void PreferencesStore::setTextList(std::string_view key, const std::vector<std::string>& value) {
  std::string encoded;
  try {
    // Example: {"a","b"} is stored as ["a","b"]; dump throws on a text that is not valid UTF-8,
    // and that becomes a PreferencesError.
    encoded = nlohmann::json(value).dump();
  } catch (const nlohmann::json::exception&) {
    _fail("cannot store preference '" + std::string(key) + "': a text is not valid UTF-8");
  }
  _write(key, PreferenceType::textList, encoded);
}

void PreferencesStore::remove(std::string_view key) {
  // Deleting an absent key still ends with SQLITE_DONE, so it is not an error.
  std::lock_guard lock(_mutex);
  sqlite3_bind_text(_delete, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  _exec(_delete, ("cannot remove preference '" + std::string(key) + "'").c_str());
}

void PreferencesStore::clear() {
  std::lock_guard lock(_mutex);
  // Removes every row but keeps the table and the file.
  _exec(_deleteAll, "cannot clear preferences");
}

}  // namespace miraxo::prefs
