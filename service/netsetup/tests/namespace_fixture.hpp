#pragma once
// A network namespace of the test's own, removed again on every way out of the test, and a thread inside
// it that runs the code under test, so the machine's own namespace is never touched.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace velmo::netsetup::fakes {

class TestNamespace {
 public:
  TestNamespace();  // "velmo-ns-<pid>-<n>"
  ~TestNamespace();
  TestNamespace(const TestNamespace&) = delete;
  TestNamespace& operator=(const TestNamespace&) = delete;

  [[nodiscard]] const std::string& name() const { return _name; }
  [[nodiscard]] bool ok() const { return _ok; }

  // Runs `ip -n <namespace> <arguments>`; false (with the output logged) when it fails.
  bool ip(const std::string& arguments);
  // The standard output of `ip -n <namespace> <arguments>`.
  std::string ipOutput(const std::string& arguments);

  // The file `ip netns exec` mounts over /etc/resolv.conf in this namespace.
  [[nodiscard]] std::filesystem::path resolvConf() const;

  // Runs the task on the thread that has entered the namespace and waits for its result.
  template <typename Task>
  auto run(Task task) -> decltype(task()) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    post([&packaged] { packaged(); });
    return result.get();
  }

 private:
  void post(std::function<void()> job);
  void serve(std::promise<bool>& entered);

  std::string _name;
  bool _ok = false;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _jobs;
  bool _stopping = false;
  std::thread _thread;
};

// Runs a shell command line; returns its standard output and sets `status` to its exit status.
std::string shell(const std::string& command, int* status = nullptr);

}  // namespace velmo::netsetup::fakes
