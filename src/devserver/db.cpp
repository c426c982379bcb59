/*
 * Wraps the SQLite C API in RAII types: Db owns a connection, Stmt owns one prepared statement
 * with chainable binds and row stepping, and Transaction holds a write transaction that rolls back
 * unless commit() ran. Every failure becomes a DbError carrying SQLite's message.
 */
#include "devserver/db.h"

namespace miraxo::devserver {

namespace {

// A null handle means no connection handle could be allocated, hence the fixed text.
[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : _db(db) {
  // Only the first SQL statement in sql is prepared; any text after it is ignored.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &_stmt, nullptr) != SQLITE_OK) {
    fail(db, "prepare");
  }
}

Stmt::~Stmt() {
  sqlite3_finalize(_stmt);
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK) fail(_db, "bind");
  return *this;
}

Stmt& Stmt::bind(int index, double value) {
  if (sqlite3_bind_double(_stmt, index, value) != SQLITE_OK) fail(_db, "bind");
  return *this;
}

Stmt& Stmt::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed string may be destroyed right after
  // bind.
  if (sqlite3_bind_text64(_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    fail(_db, "bind");
  }
  return *this;
}

Stmt& Stmt::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(_stmt, index) != SQLITE_OK) fail(_db, "bind");
  return *this;
}

Stmt& Stmt::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

// Any result other than a row or completion throws, so callers loop while this returns true.
bool Stmt::step() {
  const int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(_db, "step");
}

// Steps to completion and discards any rows, for statements run only for their effect.
void Stmt::run() {
  while (step()) {
  }
}

std::int64_t Stmt::i64(int column) const {
  return sqlite3_column_int64(_stmt, column);
}

std::string Stmt::text(int column) const {
  const auto* p = sqlite3_column_text(_stmt, column);
  // A NULL column reads as an empty string; using the byte count keeps any embedded zero bytes.
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(_stmt, column)));
}

Db::Db(const std::filesystem::path& file) {
  // FULLMUTEX opens the connection in serialized mode, so one Db can be shared by the server's
  // threads.
  if (sqlite3_open_v2(file.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string message = "open " + file.string() + ": " + (_db ? sqlite3_errmsg(_db) : "out of memory");
    // The handle is closed even on failure, because SQLite may allocate one anyway.
    sqlite3_close(_db);
    _db = nullptr;
    throw DbError(message);
  }
  // Waits up to 5000 ms for a locked database before a statement fails as busy.
  sqlite3_busy_timeout(_db, 5000);
}

Db::~Db() {
  sqlite3_close(_db);
}

void Db::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "exec failed";
    sqlite3_free(error);
    throw DbError(message);
  }
}

std::int64_t Db::lastInsertId() const {
  return sqlite3_last_insert_rowid(_db);
}
int Db::changes() const {
  return sqlite3_changes(_db);
}

Transaction::Transaction(Db& db) : _db(db) {
  // IMMEDIATE takes the write lock at once, so lock conflicts surface here rather than at the
  // first write.
  _db.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!_done) {
    // Rollback errors are swallowed because a destructor must not throw.
    try {
      _db.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  _db.exec("COMMIT");
  // _done is set only after COMMIT succeeds, so a failed commit still rolls back on destruction.
  _done = true;
}

}  // namespace miraxo::devserver
