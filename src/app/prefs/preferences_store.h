#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace miraxo::prefs {

// Raised when the store cannot be opened, read or written. The database file
// is never deleted or replaced because of such a failure.
class PreferencesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised when a key holds a value of another type than the one asked for.
class PreferencesTypeError : public PreferencesError {
 public:
  using PreferencesError::PreferencesError;
};

enum class PreferenceType { text, boolean, textList };

// The per-user store of typed preference values (text, boolean, list of
// texts), kept in one SQLite database. Every set, remove and clear is durable
// when it returns. Safe to use from several threads.
class PreferencesStore {
 public:
  // Opens (creating if needed) the database at `file` with mode 0600.
  // Throws PreferencesError when it cannot be opened or fails its check.
  explicit PreferencesStore(const std::filesystem::path& file);
  ~PreferencesStore();
  PreferencesStore(const PreferencesStore&) = delete;
  PreferencesStore& operator=(const PreferencesStore&) = delete;

  // The process-wide store at defaultPath(). The first successful call opens
  // it; a failed open is reported and tried again by the next call.
  static PreferencesStore& instance();

  // $XDG_DATA_HOME (or ~/.local/share) + /miraxovpn/preferences.sqlite3
  static std::filesystem::path defaultPath();

  const std::filesystem::path& path() const { return _path; }

  // Absent keys give no value; a key of another type throws PreferencesTypeError.
  std::optional<std::string> getText(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<std::vector<std::string>> getTextList(std::string_view key) const;
  std::optional<PreferenceType> typeOf(std::string_view key) const;
  std::vector<std::string> keys() const;

  void setText(std::string_view key, std::string_view value);
  void setBool(std::string_view key, bool value);
  void setTextList(std::string_view key, const std::vector<std::string>& value);
  void remove(std::string_view key);
  void clear();

 private:
  struct Row {
    PreferenceType type;
    std::string value;
  };
  std::optional<Row> _read(std::string_view key) const;
  void _write(std::string_view key, PreferenceType type, std::string_view value);
  void _exec(sqlite3_stmt* statement, const char* what);
  [[noreturn]] void _fail(const std::string& what) const;

  std::filesystem::path _path;
  sqlite3* _db = nullptr;
  mutable std::mutex _mutex;
  sqlite3_stmt* _select = nullptr;
  sqlite3_stmt* _upsert = nullptr;
  sqlite3_stmt* _delete = nullptr;
  sqlite3_stmt* _deleteAll = nullptr;
  sqlite3_stmt* _listKeys = nullptr;
};

}  // namespace miraxo::prefs
