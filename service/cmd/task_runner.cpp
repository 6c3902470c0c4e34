/*
 * Starts a thread per task and joins the finished ones on the next run(), or all that are left in
 * joinAll(), which the destructor calls.
 */
#include "service/cmd/task_runner.hpp"

namespace velmo::cmd {

TaskRunner::~TaskRunner() { joinAll(); }

void TaskRunner::run(std::function<void()> work) {
  std::lock_guard lock(_mutex);
  reapFinishedLocked();
  auto done = std::make_shared<bool>(false);
  ++_running;
  _tasks.push_back(Task{std::thread([this, done, work = std::move(work)] {
                          work();
                          --_running;
                          std::lock_guard doneLock(_mutex);
                          *done = true;
                        }),
                        done});
}

void TaskRunner::reapFinishedLocked() {
  for (auto it = _tasks.begin(); it != _tasks.end();) {
    if (*it->done) {
      // The thread has nothing left to do but return, so this join is immediate.
      it->thread.join();
      it = _tasks.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskRunner::joinAll() {
  for (;;) {
    std::list<Task> tasks;
    {
      std::lock_guard lock(_mutex);
      if (_tasks.empty()) return;
      // The joins happen outside the lock, because a finishing thread takes _mutex to set its
      // flag; the loop then looks again for tasks added meanwhile.
      tasks.swap(_tasks);
    }
    for (auto& task : tasks) task.thread.join();
  }
}

}  // namespace velmo::cmd
