#pragma once
// A thin RAII layer over SQLite. Every statement is prepared and takes its values through bound
// parameters, so no outside text ever becomes part of an SQL statement.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmo::lab {

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* statement) : _db(db), _statement(statement) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in SQLite.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bindNull(int index);
  Statement& bind(int index, const std::optional<std::string>& text);

  // Advances to the next row: true when a row is available, false when done.
  [[nodiscard]] Result<bool> step();
  // Runs a statement that returns no rows.
  [[nodiscard]] Result<> run();

  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] std::optional<std::string> optionalText(int column) const;
  [[nodiscard]] int64_t integer(int column) const;
  [[nodiscard]] bool isNull(int column) const;

 private:
  sqlite3* _db;
  sqlite3_stmt* _statement;
};

class Database {
 public:
  [[nodiscard]] static Result<Database> open(const std::filesystem::path& file);
  Database(Database&& other) noexcept : _db(other._db) { other._db = nullptr; }
  Database& operator=(Database&&) = delete;
  Database(const Database&) = delete;
  ~Database();

  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  // Prepares the statement and binds the values to parameters 1, 2, ... in order.
  template <typename... Values>
  [[nodiscard]] Result<Statement> query(std::string_view sql, const Values&... values) {
    auto statement = prepare(sql);
    if (!statement) return statement;
    int index = 0;
    (statement->bind(++index, values), ...);
    return statement;
  }
  // A statement without result rows.
  template <typename... Values>
  [[nodiscard]] Result<> run(std::string_view sql, const Values&... values) {
    auto statement = query(sql, values...);
    if (!statement) return fail(statement.error());
    return statement->run();
  }
  // For fixed statements without parameters (schema, transactions).
  [[nodiscard]] Result<> execute(std::string_view sql);
  [[nodiscard]] int64_t lastInsertId() const;
  [[nodiscard]] int changes() const;

 private:
  explicit Database(sqlite3* db) : _db(db) {}
  sqlite3* _db;
};

// Runs BEGIN IMMEDIATE on construction and ROLLBACK on destruction unless commit() succeeded, so every
// early return of a multi-statement change leaves the database as it was.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept : _db(other._db) { other._db = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  [[nodiscard]] Result<> commit();

 private:
  explicit Transaction(Database& db) : _db(&db) {}
  Database* _db;
};

}  // namespace velmo::lab
