#pragma once
// Which connections of the control API may be closed to make room, and which count as idle when the
// server stops. A connection waiting for its client (for a request, for the rest of a body, for the
// client to take an answer) can be closed; one whose request is being handled cannot. At the limit the
// connection that has waited longest makes room, so a local program that opens connections and sends
// nothing (or sends slowly) can never shut the client out for longer than one request.
// Not thread-safe: the server guards it with its own lock.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmo::cmd {

enum class SessionPhase {
  idle,       // waiting for a request head; the server's stop closes it at once
  receiving,  // reading the body of the request whose head came in
  handling,   // the request is being answered; never closed to make room
  answering,  // writing the answer
};

class ConnectionTable {
 public:
  explicit ConnectionTable(size_t limit) : _limit(limit) {}

  struct Admission {
    bool admitted = false;
    std::optional<uint64_t> evicted;  // a connection the caller must close to make room
  };
  // A new connection, which starts idle. At the limit the connection that has waited longest for its
  // client makes room; when every connection is being handled, the new one is refused.
  [[nodiscard]] Admission add(uint64_t id);
  void enter(uint64_t id, SessionPhase phase);
  void remove(uint64_t id);

  [[nodiscard]] std::vector<uint64_t> idle() const;
  [[nodiscard]] bool empty() const { return _entries.empty(); }
  // Connections that count against the limit: open ones that were not chosen to make room.
  [[nodiscard]] size_t live() const { return _entries.size() - _evicted; }

 private:
  struct Entry {
    SessionPhase phase = SessionPhase::idle;
    std::optional<uint64_t> waitingSince;  // key in _waiting while the connection may be closed
    bool evicted = false;
  };
  void stopWaiting(Entry& entry);
  void startWaiting(uint64_t id, Entry& entry);

  size_t _limit;
  std::unordered_map<uint64_t, Entry> _entries;
  std::map<uint64_t, uint64_t> _waiting;  // wait order -> connection, longest waiting first
  uint64_t _nextWait = 0;
  size_t _evicted = 0;
};

}  // namespace velmo::cmd
