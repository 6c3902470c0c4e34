// Timers on one worker thread: the re-pin timer and the tasks started by route notifications.

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "service/netsetup/network_os.hpp"

namespace velmo::netsetup {
namespace {

class ThreadTimers final : public Timers {
 public:
  ThreadTimers() : _worker([this] { run(); }) {}

  ~ThreadTimers() override {
    {
      std::lock_guard lock(_mutex);
      _stopping = true;
    }
    _wake.notify_all();
    _worker.join();
  }

  Id after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard lock(_mutex);
    const Id id = ++_lastId;
    _pending.emplace(std::pair{std::chrono::steady_clock::now() + delay, id}, std::move(task));
    _wake.notify_all();
    return id;
  }

  void cancel(Id id) override {
    std::lock_guard lock(_mutex);
    std::erase_if(_pending, [id](const auto& entry) { return entry.first.second == id; });
  }

 private:
  using Key = std::pair<std::chrono::steady_clock::time_point, Id>;

  void run() {
    std::unique_lock lock(_mutex);
    while (!_stopping) {
      if (_pending.empty()) {
        _wake.wait(lock);
        continue;
      }
      auto first = _pending.begin();
      if (std::chrono::steady_clock::now() < first->first.first) {
        _wake.wait_until(lock, first->first.first);
        continue;
      }
      std::function<void()> task = std::move(first->second);
      _pending.erase(first);
      // Tasks take the network lock and schedule new timers, so they run without ours.
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex _mutex;
  std::condition_variable _wake;
  std::map<Key, std::function<void()>> _pending;  // ordered by due time, then by start order
  Id _lastId = 0;
  bool _stopping = false;
  std::thread _worker;  // last: it starts in the constructor and uses everything above
};

}  // namespace

std::unique_ptr<Timers> makeThreadTimers() { return std::make_unique<ThreadTimers>(); }

}  // namespace velmo::netsetup
