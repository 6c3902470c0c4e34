/*
 * Keeps the backend's state in one SQLite file, state.db, and offers typed reads and writes on it.
 * Store::open has to come first: it creates the directory, the database and the tables under a
 * lock. Reads run a query and step through the rows, and keep a database error apart from a row
 * that does not exist. Writes are single statements, mostly upserts, so a caller need not know
 * whether the row is already there. Servers, listener modes, fixed answers and request counts are
 * keyed by port, so servers on different ports can share one state directory.
 */
#include "lab/backend/store.hpp"

#include "lab/backend/state_lock.hpp"

namespace velmo::lab {
namespace {

// Run on each open, so every statement must tolerate existing tables. IF NOT EXISTS also means
// that an edited column list has no effect on a state.db that already has the table. Deleting an
// account is meant to cascade to its sessions, their tokens and rotations, and its devices with
// their preshared keys; SQLite does this only on connections with foreign_keys turned on.
// code_digest may be NULL in many accounts, since SQLite's UNIQUE does not count NULLs as equal.
constexpr std::string_view schema = R"sql(
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL,
  locale TEXT NOT NULL,
  plan TEXT NOT NULL,
  device_limit INTEGER NOT NULL,
  used_bytes INTEGER NOT NULL DEFAULT 0,
  code_digest TEXT UNIQUE,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS access_requests(
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  state TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  ended INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(
  digest TEXT PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS rotations(
  session_id INTEGER PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
  previous_digest TEXT NOT NULL,
  rotated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS devices(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  host INTEGER NOT NULL UNIQUE,
  name TEXT NOT NULL,
  platform TEXT NOT NULL,
  public_key TEXT NOT NULL UNIQUE,
  xray_uuid TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER);
CREATE TABLE IF NOT EXISTS preshared_keys(
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  node_code TEXT NOT NULL,
  key TEXT NOT NULL,
  PRIMARY KEY(device_id, node_code));
CREATE TABLE IF NOT EXISTS nodes(code TEXT PRIMARY KEY, position INTEGER NOT NULL, definition TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS listeners(port INTEGER PRIMARY KEY, mode TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS servers(port INTEGER PRIMARY KEY, pid INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS request_counts(
  port INTEGER NOT NULL,
  method TEXT NOT NULL,
  path TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY(port, method, path));
CREATE TABLE IF NOT EXISTS fixed_answers(
  port INTEGER NOT NULL,
  path TEXT NOT NULL,
  status INTEGER NOT NULL,
  body TEXT NOT NULL,
  PRIMARY KEY(port, path));
)sql";

}  // namespace

// The one table for both directions of the conversion. These names are stored in the listeners
// table, so renaming one makes stored rows unreadable, and listenerMode then treats them as
// normal.
constexpr std::pair<ListenerMode, std::string_view> listenerModes[] = {
    {ListenerMode::normal, "normal"},           {ListenerMode::unreachable, "unreachable"},
    {ListenerMode::unavailable, "unavailable"}, {ListenerMode::silent, "silent"},
    {ListenerMode::silentTls, "silent-tls"},    {ListenerMode::drop, "drop"},
};

std::string_view listenerModeName(ListenerMode mode) {
  for (const auto& [candidate, name] : listenerModes) {
    if (candidate == mode) return name;
  }
  return "normal";
}

// The match is exact, including case; an unknown name gives nullopt and leaves the decision to the
// caller.
std::optional<ListenerMode> parseListenerMode(std::string_view name) {
  for (const auto& [mode, candidate] : listenerModes) {
    if (candidate == name) return mode;
  }
  return std::nullopt;
}

Result<Store> Store::open(const std::filesystem::path& stateDir) {
  std::error_code error;
  std::filesystem::create_directories(stateDir, error);
  if (error) return fail(Error::system("create state directory " + stateDir.string(), error));
  // Taken after the directory exists, because the lock file lives in it, and before the database
  // is opened, so that processes starting together create the file and the tables one after
  // another. It is released when open returns, on the error paths too.
  StateDirectoryLock lock(stateDir);
  auto db = Database::open(stateDir / "state.db");
  if (!db) return fail(db.error());
  // It holds the preshared keys; SQLite creates its files with the process's umask.
  std::filesystem::permissions(
      stateDir / "state.db", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
  // Comes after the permissions are narrowed, so the tables are created in a file that already has
  // its final mode.
  if (auto created = db->execute(schema); !created) return fail(created.error().wrap("create schema"));
  return Store(std::move(*db), stateDir);
}

// Three outcomes: an error if the database fails, an empty optional if the key was never set, and
// otherwise the value, which may be an empty string.
Result<std::optional<std::string>> Store::setting(const std::string& key) {
  auto row = _db.query("SELECT value FROM settings WHERE key = ?", key);
  if (!row) return fail(row.error());
  auto found = row->step();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(row->text(0));
}

Result<> Store::setSetting(const std::string& key, const std::string& value) {
  // Replaces the value of an existing key in one statement, with no separate read that another
  // process could get in between.
  return _db.run(
      "INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

// Lists the nodes in the order in which they were first added, as putNode numbers them.
Result<std::vector<StoredNode>> Store::nodes() {
  auto rows = _db.query("SELECT code, definition FROM nodes ORDER BY position");
  if (!rows) return fail(rows.error());
  std::vector<StoredNode> list;
  for (;;) {
    auto more = rows->step();
    // An error halfway through discards the rows read so far, so a caller gets the complete list
    // or none.
    if (!more) return fail(more.error());
    if (!*more) return list;
    list.push_back({rows->text(0), rows->text(1)});
  }
}

Result<std::optional<StoredNode>> Store::node(const std::string& code) {
  auto row = _db.query("SELECT code, definition FROM nodes WHERE code = ?", code);
  if (!row) return fail(row.error());
  auto found = row->step();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<StoredNode>();
  return std::optional<StoredNode>(StoredNode{row->text(0), row->text(1)});
}

// Stores the text as given; checking it is up to the caller.
Result<> Store::putNode(const std::string& code, const std::string& definition) {
  // A new node gets the highest position plus one: 1 in an empty table, 6 after positions 1, 2 and
  // 5. For an existing code only the definition changes, so an edited node keeps its place in the
  // list.
  return _db.run(
      "INSERT INTO nodes(code, position, definition) "
      "VALUES(?, (SELECT COALESCE(MAX(position), 0) + 1 FROM nodes), ?) "
      "ON CONFLICT(code) DO UPDATE SET definition = excluded.definition",
      code, definition);
}

// Tells whether there was such a node; an unknown code is a success with false, not an error.
Result<bool> Store::removeNode(const std::string& code) {
  if (auto removed = _db.run("DELETE FROM nodes WHERE code = ?", code); !removed)
    return fail(removed.error());
  // Refers to the statement just run, so no other statement on this connection may come in
  // between.
  return _db.changes() > 0;
}

Result<> Store::addServer(int port, int64_t pid) {
  // A row left behind by an earlier server on the same port is replaced, so a stale entry does not
  // block a new start.
  return _db.run("INSERT OR REPLACE INTO servers(port, pid) VALUES(?, ?)", port, pid);
}

Result<> Store::removeServer(int port) { return _db.run("DELETE FROM servers WHERE port = ?", port); }

// Returns the pid last recorded for the port. Whether that process is still running is not checked
// here.
Result<std::optional<int64_t>> Store::serverOn(int port) {
  auto row = _db.query("SELECT pid FROM servers WHERE port = ?", port);
  if (!row) return fail(row.error());
  auto found = row->step();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<int64_t>();
  return std::optional<int64_t>(row->integer(0));
}

// No row means normal, and so does a stored name that parseListenerMode does not know.
Result<ListenerMode> Store::listenerMode(int port) {
  auto row = _db.query("SELECT mode FROM listeners WHERE port = ?", port);
  if (!row) return fail(row.error());
  auto found = row->step();
  if (!found) return fail(found.error());
  if (!*found) return ListenerMode::normal;
  return parseListenerMode(row->text(0)).value_or(ListenerMode::normal);
}

Result<> Store::setListenerMode(int port, ListenerMode mode) {
  // Normal is stored as the absence of a row, which matches how listenerMode reads it. Deleting a
  // row that does not exist is no error.
  if (mode == ListenerMode::normal) return _db.run("DELETE FROM listeners WHERE port = ?", port);
  return _db.run(
      "INSERT INTO listeners(port, mode) VALUES(?, ?) ON CONFLICT(port) DO UPDATE SET mode = excluded.mode",
      port, listenerModeName(mode));
}

// At most two rows can match, the exact path and the empty one. Sorting by length in descending
// order puts the empty path last, so LIMIT 1 returns it only if there is no exact match.
Result<std::optional<FixedAnswer>> Store::fixedAnswer(int port, const std::string& path) {
  // An answer for the exact path wins over one for every path ("").
  auto row = _db.query(
      "SELECT status, body FROM fixed_answers WHERE port = ? AND path IN (?, '') ORDER BY length(path) DESC "
      "LIMIT 1",
      port, path);
  if (!row) return fail(row.error());
  auto found = row->step();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<FixedAnswer>();
  return std::optional<FixedAnswer>(FixedAnswer{static_cast<int>(row->integer(0)), row->text(1)});
}

// Setting the same port and path again replaces both status and body. An answer for the empty path
// is a row of its own and does not remove answers for exact paths.
Result<> Store::setFixedAnswer(int port, const std::string& path, const FixedAnswer& answer) {
  return _db.run(
      "INSERT INTO fixed_answers(port, path, status, body) VALUES(?, ?, ?, ?) "
      "ON CONFLICT(port, path) DO UPDATE SET status = excluded.status, body = excluded.body",
      port, path, answer.status, answer.body);
}

// Removes the answers for exact paths and the one for the empty path alike, but only on this port.
Result<> Store::clearFixedAnswers(int port) {
  return _db.run("DELETE FROM fixed_answers WHERE port = ?", port);
}

// The first request inserts 1, and each later one adds to the stored count. The addition happens
// inside the statement, so simultaneous requests do not overwrite each other's count.
Result<> Store::countRequest(int port, const std::string& method, const std::string& path) {
  return _db.run(
      "INSERT INTO request_counts(port, method, path, count) VALUES(?, ?, ?, 1) "
      "ON CONFLICT(port, method, path) DO UPDATE SET count = count + 1",
      port, method, path);
}

// Sorted by path and then method, so the output does not depend on the order in which requests
// came in. A port without requests gives an empty list.
Result<std::vector<RequestCount>> Store::requestCounts(int port) {
  auto rows =
      _db.query("SELECT method, path, count FROM request_counts WHERE port = ? ORDER BY path, method", port);
  if (!rows) return fail(rows.error());
  std::vector<RequestCount> list;
  for (;;) {
    auto more = rows->step();
    if (!more) return fail(more.error());
    if (!*more) return list;
    list.push_back({rows->text(0), rows->text(1), rows->integer(2)});
  }
}

// Deletes the rows instead of setting them to zero, so cleared paths vanish from requestCounts
// until they are requested again.
Result<> Store::clearRequestCounts(int port) {
  return _db.run("DELETE FROM request_counts WHERE port = ?", port);
}

}  // namespace velmo::lab
