#pragma once
// Private network namespaces for tests and benchmarks, entered by helper threads so the process itself
// stays in the machine's namespace. Everything such a thread opens (TUN fds, sockets, rtnetlink) lives in
// the namespace, and deleting the namespace at the end removes whatever was left in it.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace velmo::tun::testing {

// Runs `command` through the shell and returns its standard output; the exit status goes to `status`.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return output;
  }
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  const int result = ::pclose(pipe);
  if (status != nullptr) *status = result;
  return output;
}

// One namespace named after the test process, deleted with the object.
class Netns {
 public:
  Netns() {
    static std::atomic<int> sequence{0};
    _name = "velmo-tun-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++);
    int status = 0;
    runCommand("ip netns add " + _name + " 2>&1", &status);
    _created = status == 0;
  }
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;
  ~Netns() {
    if (!_created) return;
    // Anything still running in the namespace was started by us (an iperf3 server, say).
    runCommand("ip netns pids " + _name + " | xargs -r kill 2>&1");
    runCommand("ip netns del " + _name + " 2>&1");
  }

  [[nodiscard]] bool created() const { return _created; }
  [[nodiscard]] const std::string& name() const { return _name; }

  // Starts `body` on a thread inside the namespace; join it before the namespace goes.
  template <typename Body>
  std::thread start(Body body) {
    return std::thread([this, body = std::move(body)]() mutable {
      const int fd = ::open(("/run/netns/" + _name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        // Running the body in the machine's own namespace would change the machine's network.
        std::fprintf(stderr, "cannot enter network namespace %s\n", _name.c_str());
        std::abort();
      }
      ::close(fd);
      body();
    });
  }

  // Runs `body` to completion on a thread inside the namespace.
  template <typename Body>
  void run(Body body) {
    start(std::move(body)).join();
  }

  // Runs an `ip` command inside the namespace; its output, and its exit status in `status`.
  std::string ip(const std::string& arguments, int* status = nullptr) {
    return runCommand("ip -n " + _name + " " + arguments + " 2>&1", status);
  }

 private:
  std::string _name;
  bool _created = false;
};

}  // namespace velmo::tun::testing
