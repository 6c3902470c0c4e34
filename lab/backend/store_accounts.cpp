// Accounts, the access-request queue, sessions and their tokens.
#include "lab/backend/store.hpp"

namespace velmo::lab {
namespace {

// The order of the columns is a contract with accountFrom, which reads them by position, so change
// both together. The text ends in a space because callers append their WHERE or ORDER BY directly.
// The code digest is left out on purpose of the row type: an Account has no field for it.
constexpr const char* accountColumns =
    "SELECT id, email, status, locale, plan, device_limit, used_bytes, created_at FROM accounts ";

// Reads the row the statement currently stands on, so step() must have reported a row first.
Account accountFrom(const Statement& row) {
  return Account{row.text(0), row.text(1),    row.text(2),    row.text(3),
                 row.text(4), row.integer(5), row.integer(6), row.integer(7)};
}

// These names are stored in tokens.kind. Several statements below spell 'access' and 'refresh' out
// in their SQL, so a renamed kind has to change there too.
constexpr const char* kindName(TokenKind kind) { return kind == TokenKind::access ? "access" : "refresh"; }

}  // namespace

// Shared by the three lookups below. The condition is pasted into the SQL and must be constant
// text with one placeholder; anything from outside goes through value, which is bound.
Result<std::optional<Account>> Store::accountWhere(const char* condition, const std::string& value) {
  auto row = _db.query(std::string(accountColumns) + condition, value);
  if (!row) return fail(row.error());
  auto found = row->step();
  if (!found) return fail(found.error());
  // No match is a success holding an empty optional, so callers can tell an unknown account from a
  // failed query.
  if (!*found) return std::optional<Account>();
  return std::optional<Account>(accountFrom(*row));
}

Result<std::optional<Account>> Store::accountById(const std::string& id) {
  return accountWhere("WHERE id = ?", id);
}

// The address is compared as given, with no trimming or lower-casing here; callers pass it in the
// form it was stored in.
Result<std::optional<Account>> Store::accountByEmail(const std::string& email) {
  return accountWhere("WHERE email = ?", email);
}

// Works on the digest of a code, so once setAccountCode has overwritten it, the earlier code leads
// nowhere.
Result<std::optional<Account>> Store::accountByCodeDigest(const std::string& digest) {
  return accountWhere("WHERE code_digest = ?", digest);
}

Result<std::vector<Account>> Store::accounts() {
  auto rows = _db.query(std::string(accountColumns) + "ORDER BY created_at, email");
  if (!rows) return fail(rows.error());
  std::vector<Account> list;
  for (;;) {
    auto more = rows->step();
    if (!more) return fail(more.error());
    // The end of the rows is the one successful way out; an error halfway discards what was
    // collected.
    if (!*more) return list;
    list.push_back(accountFrom(*rows));
  }
}

Result<> Store::createAccount(const Account& account, const std::string& codeDigest) {
  // The values are bound by position: codeDigest, which is not part of Account, stands before
  // createdAt as in the column list.
  return _db.run(
      "INSERT INTO accounts(id, email, status, locale, plan, device_limit, used_bytes, code_digest, "
      "created_at) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
      account.id, account.email, account.status, account.locale, account.plan, account.deviceLimit,
      account.usedBytes, codeDigest, account.createdAt);
}

// An UPDATE that matches no row still succeeds, so this and the setters below do not report an
// unknown id.
Result<> Store::setAccountCode(const std::string& id, const std::string& codeDigest) {
  return _db.run("UPDATE accounts SET code_digest = ? WHERE id = ?", codeDigest, id);
}

Result<> Store::setAccountStatus(const std::string& id, const std::string& status) {
  return _db.run("UPDATE accounts SET status = ? WHERE id = ?", status, id);
}

Result<> Store::setAccountLocale(const std::string& id, const std::string& locale) {
  return _db.run("UPDATE accounts SET locale = ? WHERE id = ?", locale, id);
}

// Plan and limit change in one statement, so no reader sees the new plan with the old limit.
Result<> Store::setAccountPlan(const std::string& id, const std::string& plan, int64_t deviceLimit) {
  return _db.run("UPDATE accounts SET plan = ?, device_limit = ? WHERE id = ?", plan, deviceLimit, id);
}

// Replaces the total; it does not add to it.
Result<> Store::setAccountUsage(const std::string& id, int64_t usedBytes) {
  return _db.run("UPDATE accounts SET used_bytes = ? WHERE id = ?", usedBytes, id);
}

Result<> Store::deleteAccount(const std::string& id) {
  // Sessions, tokens, devices and their keys go with it (foreign keys cascade).
  return _db.run("DELETE FROM accounts WHERE id = ?", id);
}

Result<> Store::addAccessRequest(const std::string& email, int64_t now) {
  // Check and insert are one statement, leaving no gap for a second request in between. A repeat
  // succeeds without adding a row; once the earlier request is approved, the same address can
  // queue again.
  return _db.run(
      "INSERT INTO access_requests(email, state, created_at) SELECT ?, 'open', ? "
      "WHERE NOT EXISTS (SELECT 1 FROM access_requests WHERE email = ? AND state = 'open')",
      email, now, email);
}

Result<std::vector<AccessRequest>> Store::accessRequests() {
  auto rows = _db.query("SELECT id, email, state, created_at FROM access_requests ORDER BY id");
  if (!rows) return fail(rows.error());
  std::vector<AccessRequest> list;
  for (;;) {
    auto more = rows->step();
    if (!more) return fail(more.error());
    if (!*more) return list;
    list.push_back({rows->integer(0), rows->text(1), rows->text(2), rows->integer(3)});
  }
}

// The rows stay as a record with their new state. Without an open request nothing changes and the
// call still succeeds.
Result<> Store::closeAccessRequests(const std::string& email) {
  return _db.run("UPDATE access_requests SET state = 'approved' WHERE email = ? AND state = 'open'", email);
}

Result<int64_t> Store::createSession(const std::string& accountId, int64_t now) {
  if (auto created = _db.run("INSERT INTO sessions(account_id, created_at) VALUES(?, ?)", accountId, now);
      !created) {
    return fail(created.error());
  }
  // Must follow the insert directly: another insert on this connection would replace the id.
  return _db.lastInsertId();
}

Result<> Store::addToken(const std::string& digest, int64_t sessionId, TokenKind kind, int64_t expiresAt) {
  return _db.run("INSERT INTO tokens(digest, session_id, kind, expires_at) VALUES(?, ?, ?, ?)", digest,
                 sessionId, kindName(kind), expiresAt);
}

// The kind is part of the lookup, so an access token offered as a refresh token is not found.
// Expiry, use and session end are returned instead of filtered out, which lets the caller give
// each its own answer.
Result<std::optional<TokenRecord>> Store::token(const std::string& digest, TokenKind kind) {
  auto row = _db.query(
      "SELECT t.session_id, s.account_id, t.expires_at, t.used, s.ended FROM tokens t "
      "JOIN sessions s ON s.id = t.session_id WHERE t.digest = ? AND t.kind = ?",
      digest, kindName(kind));
  if (!row) return fail(row.error());
  auto found = row->step();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<TokenRecord>();
  return std::optional<TokenRecord>(TokenRecord{row->integer(0), row->text(1), row->integer(2),
                                                row->integer(3) != 0, row->integer(4) != 0});
}

Result<bool> Store::useRefreshToken(const std::string& digest) {
  // The condition used = 0 makes test and mark one step. If two requests bring the same token, the
  // first changes one row and gets true, the second changes none and gets false, as does an
  // unknown digest.
  auto used =
      _db.run("UPDATE tokens SET used = 1 WHERE digest = ? AND kind = 'refresh' AND used = 0", digest);
  if (!used) return fail(used.error());
  return _db.changes() > 0;
}

Result<> Store::recordRotation(int64_t sessionId, const std::string& previousDigest, int64_t now) {
  // One row per session, so only the latest replaced token is remembered: after A was replaced by
  // B and B by C, the row holds B's digest and A's is gone.
  return _db.run(
      "INSERT INTO rotations(session_id, previous_digest, rotated_at) VALUES(?, ?, ?) "
      "ON CONFLICT(session_id) DO UPDATE SET previous_digest = excluded.previous_digest, "
      "rotated_at = excluded.rotated_at",
      sessionId, previousDigest, now);
}

Result<std::optional<Rotation>> Store::lastRotation(int64_t sessionId) {
  auto row = _db.query("SELECT previous_digest, rotated_at FROM rotations WHERE session_id = ?", sessionId);
  if (!row) return fail(row.error());
  auto found = row->step();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<Rotation>();
  return std::optional<Rotation>(Rotation{row->text(0), row->integer(1)});
}

// Exchanged tokens are kept, because token() must still find them to report a reuse.
Result<> Store::dropUnusedRefreshTokens(int64_t sessionId) {
  return _db.run("DELETE FROM tokens WHERE session_id = ? AND kind = 'refresh' AND used = 0", sessionId);
}

// The tokens stay in their table; token() learns of the end through its join with sessions.
Result<> Store::endSession(int64_t sessionId) {
  return _db.run("UPDATE sessions SET ended = 1 WHERE id = ?", sessionId);
}

Result<int> Store::endSessionsOf(const std::string& accountId) {
  // Skipping ended sessions keeps the count to those this call ended; a second call returns 0.
  auto ended = _db.run("UPDATE sessions SET ended = 1 WHERE account_id = ? AND ended = 0", accountId);
  if (!ended) return fail(ended.error());
  return _db.changes();
}

Result<int> Store::expireAccessTokensOf(const std::string& accountId) {
  // The sessions and refresh tokens are untouched, so a client can still renew. The count includes
  // access tokens that had already expired.
  auto expired = _db.run(
      "UPDATE tokens SET expires_at = 0 WHERE kind = 'access' "
      "AND session_id IN (SELECT id FROM sessions WHERE account_id = ?)",
      accountId);
  if (!expired) return fail(expired.error());
  return _db.changes();
}

}  // namespace velmo::lab
