#pragma once
// Runs each piece of work on a thread of its own and joins them all before it goes away, so no task
// outlives the objects it uses.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace velmo::cmd {

class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  void run(std::function<void()> work);
  // True while any task has not finished.
  [[nodiscard]] bool busy() const { return _running.load() > 0; }
  // Blocks until every task, including those started meanwhile by other tasks, has finished.
  void joinAll();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by _mutex
  };
  void reapFinishedLocked();

  std::mutex _mutex;
  std::list<Task> _tasks;
  std::atomic<int> _running{0};
};

}  // namespace velmo::cmd
