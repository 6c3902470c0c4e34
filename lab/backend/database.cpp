/*
 * Ties SQLite connections, statements and transactions to object lifetimes and turns return codes
 * into Results. A caller opens a database, prepares a statement, binds its values, then steps and
 * reads columns of the current row. Statements keep the raw connection for error texts, so they
 * must be gone before their Database is; a Transaction points at the Database object itself, which
 * must stay in place meanwhile.
 */
#include "lab/backend/database.hpp"

#include <utility>

namespace velmo::lab {
namespace {

// Call it right after the failing operation, as the next call on the connection can replace the
// message. The handle is null when SQLite could not allocate one.
Error sqliteError(sqlite3* db, std::string_view operation) {
  std::string text(operation);
  text += ": ";
  text += db ? sqlite3_errmsg(db) : "out of memory";
  return Error(std::move(text));
}

}  // namespace

// Emptying the source leaves one owner, so the statement is finalized once.
Statement::Statement(Statement&& other) noexcept
    : _db(other._db), _statement(std::exchange(other._statement, nullptr)) {}

Statement::~Statement() {
  if (_statement) sqlite3_finalize(_statement);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may be gone before step()
  // runs.
  sqlite3_bind_text(_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(_statement, index, value);
  return *this;
}

Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(_statement, index);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(_statement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqliteError(_db, "sqlite step"));
}

Result<> Statement::run() {
  auto stepped = step();
  if (!stepped) return fail(stepped.error());
  return {};
}

std::string Statement::text(int column) const {
  const auto* bytes = sqlite3_column_text(_statement, column);
  // The size is asked after the text because fetching the text may convert the value and change
  // its length. Using it keeps embedded zero bytes.
  int size = sqlite3_column_bytes(_statement, column);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)) : std::string();
}

std::optional<std::string> Statement::optionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(_statement, column); }

bool Statement::isNull(int column) const { return sqlite3_column_type(_statement, column) == SQLITE_NULL; }

Result<Database> Database::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle: the message is read from it first, then it is
    // closed.
    Error error = sqliteError(db, "open database " + file.string());
    sqlite3_close(db);
    return fail(std::move(error));
  }
  // Admin commands and several server processes share the file: wait for each other's writes
  // instead of failing with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  Database database(db);
  for (auto pragma : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"}) {
    if (auto done = database.execute(pragma); !done) return fail(done.error().wrap(file.string()));
  }
  return database;
}

Database::~Database() {
  if (_db) sqlite3_close(_db);
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    return fail(sqliteError(_db, "prepare \"" + std::string(sql) + "\""));
  }
  return Statement(_db, statement);
}

Result<> Database::execute(std::string_view sql) {
  char* message = nullptr;
  // sqlite3_exec needs a terminated string, which a string_view does not promise, hence the copy.
  if (sqlite3_exec(_db, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = "sqlite \"" + std::string(sql.substr(0, 60)) + "\": " + (message ? message : "error");
    sqlite3_free(message);
    return fail(std::move(text));
  }
  return {};
}

int64_t Database::lastInsertId() const { return sqlite3_last_insert_rowid(_db); }

int Database::changes() const { return sqlite3_changes(_db); }

Result<Transaction> Transaction::begin(Database& db) {
  // IMMEDIATE takes the write lock now, so waiting for another writer happens here rather than
  // midway through the change. SQLite does not nest BEGIN, so a second one on this connection
  // fails.
  if (auto done = db.execute("BEGIN IMMEDIATE"); !done) return fail(done.error());
  return Transaction(db);
}

Transaction::~Transaction() {
  if (_db) (void)_db->execute("ROLLBACK");
}

Result<> Transaction::commit() {
  auto done = _db->execute("COMMIT");
  // Cleared just on success: after a failed COMMIT the destructor still rolls back. A Transaction
  // must not be committed again once this is null.
  if (done) _db = nullptr;
  return done;
}

}  // namespace velmo::lab
