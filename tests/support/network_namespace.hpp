#pragma once
// A network namespace of the test's own, as tests/lib/netns.sh makes them for the shell tests: a name
// unique to the process ("velmo-<tag>-<pid>-<n>"), loopback up, and on every way out of the test the
// processes left inside ended and the namespace deleted. Code under test runs on threads that have
// entered it, so the process itself, and the machine's own namespace, are never touched.
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/shell.hpp"

namespace velmo::test_support {

class NetworkNamespace {
 public:
  explicit NetworkNamespace(std::string_view tag);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  // False without root, or when `ip netns add` failed (the reason went to standard error).
  [[nodiscard]] bool ok() const { return _ok; }
  [[nodiscard]] const std::string& name() const { return _name; }

  // `ip -n <name> <arguments>`, standard error in the output.
  [[nodiscard]] CommandResult ip(const std::string& arguments) const;
  // The same, true on success; a failure's output goes to standard error.
  bool ipOk(const std::string& arguments) const;
  // "ip netns exec <name> <command>", a command line to run inside.
  [[nodiscard]] std::string exec(const std::string& command) const;
  // The same as an argument vector, for ChildProcess.
  [[nodiscard]] std::vector<std::string> execArgv(std::vector<std::string> argv) const;
  // The file `ip netns exec` mounts over /etc/resolv.conf inside; its folder exists while the object does.
  [[nodiscard]] std::filesystem::path resolvConf() const;

  // Starts `body` on a thread inside the namespace; join it before the namespace goes.
  template <typename Body>
  [[nodiscard]] std::thread start(Body body) {
    return std::thread([this, body = std::move(body)]() mutable {
      enter();
      body();
    });
  }

  // Runs `task` on a thread inside the namespace and returns its result.
  template <typename Task>
  auto run(Task task) -> decltype(task()) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    start([&packaged] { packaged(); }).join();
    return result.get();
  }

  // Deletes the namespaces "velmo-<tag>-<pid>-..." whose process is gone: what a killed run left.
  static void removeLeftovers(std::string_view tag);

 private:
  // Moves the calling thread into the namespace, or aborts: running on in the machine's own namespace
  // would change the machine's network.
  void enter() const;

  std::string _name;
  bool _ok = false;
};

}  // namespace velmo::test_support
