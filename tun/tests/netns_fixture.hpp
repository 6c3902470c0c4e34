#pragma once
// A private network namespace per test, entered by a helper thread so the test process itself stays in
// the machine's namespace. Everything the thread opens (the TUN fd, sockets, rtnetlink) lives in the
// namespace, and deleting the namespace at the end removes whatever the test left in it.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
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

class NetnsTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    static std::atomic<int> sequence{0};
    _namespace = "velmo-tun-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++);
    int status = 0;
    runCommand("ip netns add " + _namespace + " 2>&1", &status);
    ASSERT_EQ(status, 0) << "ip netns add " << _namespace;
  }

  void TearDown() override {
    if (!_namespace.empty()) runCommand("ip netns del " + _namespace + " 2>&1");
  }

  [[nodiscard]] const std::string& netns() const { return _namespace; }

  // Runs `body` to completion on a thread inside the namespace.
  template <typename Body>
  void inNamespace(Body body) {
    std::thread worker([&] {
      const int fd = ::open(("/run/netns/" + _namespace).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << "open namespace " << _namespace;
      const int entered = ::setns(fd, CLONE_NEWNET);
      ::close(fd);
      ASSERT_EQ(entered, 0) << "setns " << _namespace;
      body();
    });
    worker.join();
  }

  // Runs an `ip` command inside the namespace and returns its output; fails the test on a bad exit.
  std::string ip(const std::string& arguments) {
    int status = 0;
    std::string output = runCommand("ip -n " + _namespace + " " + arguments + " 2>&1", &status);
    EXPECT_EQ(status, 0) << "ip " << arguments << ": " << output;
    return output;
  }

 private:
  std::string _namespace;
};

}  // namespace velmo::tun::testing
