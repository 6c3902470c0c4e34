#pragma once
// Private network namespaces for tests, entered by helper threads so the test process itself stays in
// the machine's namespace. Everything such a thread opens (TUN fds, sockets, rtnetlink) lives in the
// namespace, and deleting the namespace at the end removes whatever the test left in it.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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
    if (_created) runCommand("ip netns del " + _name + " 2>&1");
  }

  [[nodiscard]] bool created() const { return _created; }
  [[nodiscard]] const std::string& name() const { return _name; }

  // Starts `body` on a thread inside the namespace; join it before the namespace goes.
  template <typename Body>
  std::thread start(Body body) {
    return std::thread([this, body = std::move(body)]() mutable {
      const int fd = ::open(("/run/netns/" + _name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << "open namespace " << _name;
      const int entered = ::setns(fd, CLONE_NEWNET);
      ::close(fd);
      ASSERT_EQ(entered, 0) << "setns " << _name;
      body();
    });
  }

  // Runs `body` to completion on a thread inside the namespace.
  template <typename Body>
  void run(Body body) {
    start(std::move(body)).join();
  }

  // Runs an `ip` command inside the namespace and returns its output; fails the test on a bad exit.
  std::string ip(const std::string& arguments) {
    int status = 0;
    std::string output = runCommand("ip -n " + _name + " " + arguments + " 2>&1", &status);
    EXPECT_EQ(status, 0) << "ip " << arguments << ": " << output;
    return output;
  }

 private:
  std::string _name;
  bool _created = false;
};

// A test with one namespace of its own; more can be added.
class NetnsTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    ASSERT_TRUE(addNamespace().created());
  }

  Netns& addNamespace() { return _namespaces.emplace_back(); }
  [[nodiscard]] Netns& primary() { return _namespaces.front(); }
  [[nodiscard]] const std::string& netns() { return primary().name(); }

  template <typename Body>
  void inNamespace(Body body) {
    primary().run(std::move(body));
  }
  std::string ip(const std::string& arguments) { return primary().ip(arguments); }

 private:
  std::deque<Netns> _namespaces;  // stable addresses
};

}  // namespace velmo::tun::testing
