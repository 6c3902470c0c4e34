#pragma once
// Which connections of the control API may be closed to make room, and which count as idle when the
// server stops. A connection waiting for its client (for a request, for the rest of a body, for the
// client to take an answer) can be closed; one whose request is being handled cannot. At the limit the
// connection that has waited longest makes room for a new one, once it has waited long enough: a
// connection that has had no answer yet after kFreshWait, one that has (the client's, which polls every
// 700 ms) after kAnsweredWait. Until one has, new connections stay in the listen queue. So a local
// program that opens connections and sends nothing, or sends slowly, neither shuts the client out nor
// makes the server close and accept connections as fast as it can open them again. kFreshWait trades the
// two: 500 ms keeps a program that reopens every closed connection at once to about 500 closes a second
// with 1000 of them, while a new connection of the client waits about 1.6 s, within its 3-second limit.
// Not thread-safe: the server guards it with its own lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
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
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kFreshWait = std::chrono::milliseconds(500);
  static constexpr Clock::duration kAnsweredWait = std::chrono::seconds(1);

  explicit ConnectionTable(size_t limit) : _limit(limit) {}

  // When a new connection can be taken: now while there is room or a connection that may make room,
  // later when the longest waiting one has not waited long enough, Clock::time_point::max() when every
  // connection is being handled (a connection that ends makes room as well).
  [[nodiscard]] Clock::time_point roomAt(Clock::time_point now) const;

  struct Admission {
    bool admitted = false;
    std::optional<uint64_t> evicted;  // a connection the caller must close to make room
  };
  // A new connection, which starts idle; at the limit it takes the place of one that may make room, and
  // without one it is refused.
  [[nodiscard]] Admission add(uint64_t id, Clock::time_point now);
  void enter(uint64_t id, SessionPhase phase, Clock::time_point now);
  void remove(uint64_t id);

  [[nodiscard]] std::vector<uint64_t> idle() const;
  [[nodiscard]] bool empty() const { return _entries.empty(); }
  // Connections that count against the limit: open ones that were not chosen to make room.
  [[nodiscard]] size_t live() const { return _entries.size() - _evicted; }

 private:
  // When the wait began, and a tie-breaker in arrival order.
  using WaitKey = std::pair<Clock::time_point, uint64_t>;
  struct Entry {
    SessionPhase phase = SessionPhase::idle;
    bool answered = false;
    bool evicted = false;
    std::optional<WaitKey> waiting;  // key in _waiting[answered] while the connection may be closed
  };
  void stopWaiting(Entry& entry);
  void startWaiting(uint64_t id, Entry& entry, Clock::time_point now);
  // The connection that may make room now, if any.
  [[nodiscard]] std::optional<uint64_t> victim(Clock::time_point now) const;

  size_t _limit;
  std::unordered_map<uint64_t, Entry> _entries;
  std::map<WaitKey, uint64_t> _waiting[2];  // by whether answered; longest waiting first
  uint64_t _nextWait = 0;
  size_t _evicted = 0;
};

}  // namespace velmo::cmd
