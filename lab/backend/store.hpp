#pragma once
// The backend's whole state in one SQLite file. The server and the admin commands each open their own
// Store on the same file; nothing is cached, so each sees the other's changes at the next call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "lab/backend/database.hpp"

namespace velmo::lab {

struct Account {
  std::string id;
  std::string email;
  std::string status;  // "active" or "pending"
  std::string locale;
  std::string plan;
  int64_t deviceLimit = 0;
  int64_t usedBytes = 0;
  int64_t createdAt = 0;
};

struct AccessRequest {
  int64_t id = 0;
  std::string email;
  std::string state;  // "open" or "approved"
  int64_t createdAt = 0;
};

enum class TokenKind { access, refresh };

struct TokenRecord {
  int64_t sessionId = 0;
  std::string accountId;
  int64_t expiresAt = 0;
  bool used = false;          // a refresh token that was already exchanged
  bool sessionEnded = false;  // signed out, ended by an admin, or revoked for refresh-token reuse
};

struct Rotation {
  std::string previousDigest;
  int64_t rotatedAt = 0;
};

struct Device {
  std::string id;
  std::string accountId;
  int64_t host = 0;  // host number inside the tunnel networks
  std::string name;
  std::string platform;
  std::string publicKey;
  std::string xrayUuid;
  int64_t createdAt = 0;
  std::optional<int64_t> lastSeenAt;
};

struct NewDevice {
  std::string id;
  std::string name;
  std::string platform;
  std::string publicKey;
  std::string xrayUuid;
};

struct StoredNode {
  std::string code;
  std::string definition;  // JSON text as it was added
};

// normal: answers; unreachable: connections are reset; unavailable: every request answers 503;
// silent: connections are accepted and never answered (the client runs into its own time limit).
enum class ListenerMode { normal, unreachable, unavailable, silent, silentTls, drop };
[[nodiscard]] std::string_view listenerModeName(ListenerMode mode);
[[nodiscard]] std::optional<ListenerMode> parseListenerMode(std::string_view name);

// A canned answer a listener gives instead of the API's, for testing how a client takes odd answers.
struct FixedAnswer {
  int status = 0;
  std::string body;  // sent as it is, with content type application/json
};

struct RequestCount {
  std::string method;
  std::string path;
  int64_t count = 0;
};

class Store {
 public:
  // Opens (creating when absent) state.db in the directory and brings its schema up to date.
  [[nodiscard]] static Result<Store> open(const std::filesystem::path& stateDir);

  [[nodiscard]] Result<std::optional<std::string>> setting(const std::string& key);
  [[nodiscard]] Result<> setSetting(const std::string& key, const std::string& value);

  [[nodiscard]] Result<std::optional<Account>> accountById(const std::string& id);
  [[nodiscard]] Result<std::optional<Account>> accountByEmail(const std::string& email);
  [[nodiscard]] Result<std::optional<Account>> accountByCodeDigest(const std::string& digest);
  [[nodiscard]] Result<std::vector<Account>> accounts();
  [[nodiscard]] Result<> createAccount(const Account& account, const std::string& codeDigest);
  [[nodiscard]] Result<> setAccountCode(const std::string& id, const std::string& codeDigest);
  [[nodiscard]] Result<> setAccountStatus(const std::string& id, const std::string& status);
  [[nodiscard]] Result<> setAccountLocale(const std::string& id, const std::string& locale);
  [[nodiscard]] Result<> setAccountPlan(const std::string& id, const std::string& plan, int64_t deviceLimit);
  [[nodiscard]] Result<> setAccountUsage(const std::string& id, int64_t usedBytes);
  [[nodiscard]] Result<> deleteAccount(const std::string& id);

  // Adds an open request unless one is already open for the address.
  [[nodiscard]] Result<> addAccessRequest(const std::string& email, int64_t now);
  [[nodiscard]] Result<std::vector<AccessRequest>> accessRequests();
  [[nodiscard]] Result<> closeAccessRequests(const std::string& email);

  [[nodiscard]] Result<int64_t> createSession(const std::string& accountId, int64_t now);
  [[nodiscard]] Result<> addToken(const std::string& digest, int64_t sessionId, TokenKind kind,
                                  int64_t expiresAt);
  [[nodiscard]] Result<std::optional<TokenRecord>> token(const std::string& digest, TokenKind kind);
  // Marks a refresh token exchanged; false when another request exchanged it first.
  [[nodiscard]] Result<bool> useRefreshToken(const std::string& digest);
  // The session's last rotation: the refresh token it replaced and when.
  [[nodiscard]] Result<> recordRotation(int64_t sessionId, const std::string& previousDigest, int64_t now);
  [[nodiscard]] Result<std::optional<Rotation>> lastRotation(int64_t sessionId);
  // Refresh tokens of the session not exchanged yet: one whose answer was lost is worth nothing.
  [[nodiscard]] Result<> dropUnusedRefreshTokens(int64_t sessionId);
  [[nodiscard]] Result<> endSession(int64_t sessionId);
  [[nodiscard]] Result<int> endSessionsOf(const std::string& accountId);
  // Sets the access tokens' expiry to the epoch, so they count as expired whatever clock checks them.
  [[nodiscard]] Result<int> expireAccessTokensOf(const std::string& accountId);

  [[nodiscard]] Result<std::vector<Device>> devicesOf(const std::string& accountId);
  [[nodiscard]] Result<std::optional<Device>> device(const std::string& id);
  [[nodiscard]] Result<bool> publicKeyInUse(const std::string& publicKey);
  // Inserts the device with the next free host number.
  [[nodiscard]] Result<Device> createDevice(const std::string& accountId, const NewDevice& fields,
                                            int64_t now);
  [[nodiscard]] Result<> renameDevice(const std::string& id, const std::string& name);
  [[nodiscard]] Result<bool> deleteDevice(const std::string& id);
  [[nodiscard]] Result<> touchDevice(const std::string& id, int64_t now);
  [[nodiscard]] Result<std::optional<std::string>> presharedKey(const std::string& deviceId,
                                                                const std::string& node);
  [[nodiscard]] Result<> setPresharedKey(const std::string& deviceId, const std::string& node,
                                         const std::string& key);

  [[nodiscard]] Result<std::vector<StoredNode>> nodes();
  [[nodiscard]] Result<std::optional<StoredNode>> node(const std::string& code);
  // Replaces a node of the same code in place; a new code goes to the end of the list.
  [[nodiscard]] Result<> putNode(const std::string& code, const std::string& definition);
  [[nodiscard]] Result<bool> removeNode(const std::string& code);

  [[nodiscard]] Result<ListenerMode> listenerMode(int port);
  // The process serving a port of this state, recorded while it runs.
  [[nodiscard]] Result<> addServer(int port, int64_t pid);
  [[nodiscard]] Result<> removeServer(int port);
  [[nodiscard]] Result<std::optional<int64_t>> serverOn(int port);
  [[nodiscard]] Result<> setListenerMode(int port, ListenerMode mode);
  // path "" applies to every path of the listener.
  [[nodiscard]] Result<std::optional<FixedAnswer>> fixedAnswer(int port, const std::string& path);
  [[nodiscard]] Result<> setFixedAnswer(int port, const std::string& path, const FixedAnswer& answer);
  [[nodiscard]] Result<> clearFixedAnswers(int port);

  // How many requests each listener read, by method and path (without query), so tests can tell which
  // endpoint a client tried and how often.
  [[nodiscard]] Result<> countRequest(int port, const std::string& method, const std::string& path);
  [[nodiscard]] Result<std::vector<RequestCount>> requestCounts(int port);
  [[nodiscard]] Result<> clearRequestCounts(int port);

  [[nodiscard]] const std::filesystem::path& stateDir() const { return _stateDir; }

 private:
  Store(Database db, std::filesystem::path stateDir) : _db(std::move(db)), _stateDir(std::move(stateDir)) {}
  [[nodiscard]] Result<std::optional<Account>> accountWhere(const char* sql, const std::string& value);

  Database _db;
  std::filesystem::path _stateDir;
};

}  // namespace velmo::lab
