/*
 * Creates a uniquely named network namespace and keeps one worker thread inside it, because setns
 * moves only the calling thread and the rest of the process must stay where it was. Callers hand
 * jobs to that thread through a queue guarded by a mutex, while ip commands go through a shell and
 * name the namespace themselves. The destructor stops the worker before it deletes the namespace.
 */
#include "service/netsetup/tests/namespace_fixture.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace velmo::netsetup::fakes {

std::string shell(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return output;
  }
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int result = ::pclose(pipe);
  // A command killed by a signal has no exit status, so it reports -1, as a failed popen does.
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

TestNamespace::TestNamespace() {
  static std::atomic<int> counter{0};
  _name = "velmo-ns-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int status = 0;
  std::string output = shell("ip netns add " + _name, &status);
  if (status != 0) {
    std::cerr << "ip netns add " << _name << ": " << output;
    return;
  }
  std::filesystem::create_directories(resolvConf().parent_path());
  std::promise<bool> entered;
  auto enteredResult = entered.get_future();
  _thread = std::thread([this, &entered] { serve(entered); });
  // Waiting here keeps the local promise alive until serve has reported whether it entered.
  _ok = enteredResult.get() && ip("link set lo up");
}

TestNamespace::~TestNamespace() {
  if (_thread.joinable()) {
    {
      std::lock_guard lock(_mutex);
      _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
  }
  std::error_code ignored;
  std::filesystem::remove_all(resolvConf().parent_path(), ignored);
  (void)shell("ip netns del " + _name);
}

bool TestNamespace::ip(const std::string& arguments) {
  int status = 0;
  std::string output = shell("ip -n " + _name + " " + arguments, &status);
  if (status != 0) std::cerr << "ip " << arguments << ": " << output;
  return status == 0;
}

std::string TestNamespace::ipOutput(const std::string& arguments) {
  return shell("ip -n " + _name + " " + arguments);
}

std::filesystem::path TestNamespace::resolvConf() const { return "/etc/netns/" + _name + "/resolv.conf"; }

void TestNamespace::post(std::function<void()> job) {
  // Code under test must never run in the machine's own namespace.
  if (!_ok) {
    std::cerr << "namespace " << _name << " was not entered\n";
    std::abort();
  }
  {
    std::lock_guard lock(_mutex);
    _jobs.push_back(std::move(job));
  }
  _wake.notify_all();
}

void TestNamespace::serve(std::promise<bool>& entered) {
  int fd = ::open(("/var/run/netns/" + _name).c_str(), O_RDONLY | O_CLOEXEC);
  const bool inside = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
  entered.set_value(inside);
  if (!inside) return;
  std::unique_lock lock(_mutex);
  for (;;) {
    _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
    // Stopping ends the loop only once the queue is empty, so jobs posted earlier still run.
    if (_jobs.empty()) return;
    auto job = std::move(_jobs.front());
    _jobs.pop_front();
    // The job runs unlocked so that post can queue more meanwhile.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace velmo::netsetup::fakes
