#pragma once
// Hands out turns in the order tickets were drawn. The device draws a ticket under its lock for what a
// call will send (and for what it will write to the TUN side), seals without the lock, and then waits for
// its turn: two threads whose calls overlap still hand their datagrams to the socket in the order their
// counters were given out, so a peer's packets never overtake each other between threads.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmo::wg {

class TurnOrder {
 public:
  // Call with the lock that orders the tickets held.
  [[nodiscard]] uint64_t draw() { return _next++; }
  // Every drawn ticket must be waited for and passed on, or later ones wait for ever.
  void await(uint64_t ticket) {
    std::unique_lock lock(_mu);
    _moved.wait(lock, [&] { return _current == ticket; });
  }
  void pass() {
    {
      std::lock_guard lock(_mu);
      ++_current;
    }
    _moved.notify_all();
  }

 private:
  uint64_t _next = 0;  // guarded by the caller's lock
  std::mutex _mu;
  std::condition_variable _moved;
  uint64_t _current = 0;
};

}  // namespace velmo::wg
