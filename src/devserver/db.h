#pragma once
// Minimal SQLite wrapper: every value reaches SQL through a bound parameter.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace miraxo::devserver {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Stmt& bind(int index, double value);
  Stmt& bind(int index, std::string_view value);
  Stmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, std::nullptr_t);
  Stmt& bind(int index, const std::optional<std::string>& value);

  /// Binds the arguments to parameters 1..n.
  template <class... Args>
  Stmt& with(Args&&... args) {
    int index = 0;
    (bind(++index, std::forward<Args>(args)), ...);
    return *this;
  }

  /// Advances to the next row; false when the statement is done.
  bool step();
  /// Runs a statement that returns no rows.
  void run();

  std::int64_t i64(int column) const;
  std::string text(int column) const;

 private:
  sqlite3* _db;
  sqlite3_stmt* _stmt = nullptr;
};

class Db {
 public:
  explicit Db(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  /// Runs fixed SQL text (schema, pragmas); never used with outside values.
  void exec(const char* sql);
  Stmt prepare(std::string_view sql) { return Stmt(_db, sql); }
  std::int64_t lastInsertId() const;
  int changes() const;

 private:
  sqlite3* _db = nullptr;
};

/// Begins a transaction and rolls it back unless commit() is called.
class Transaction {
 public:
  explicit Transaction(Db& db);
  ~Transaction();
  void commit();

 private:
  Db& _db;
  bool _done = false;
};

}  // namespace miraxo::devserver
