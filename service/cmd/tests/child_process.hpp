#pragma once
// Runs a program as a child process with extra environment variables and collects what it writes to
// standard output and standard error, in one stream.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace velmo::cmd::testing {

class ChildProcess {
 public:
  // `unset` names variables removed from the inherited environment.
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv = {},
               std::vector<std::string> unset = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      bool drop = false;
      for (const auto& name : unset) drop = drop || entry.starts_with(name + "=");
      if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    _stderr = fds[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (_pid > 0 && !_exited) {
      ::kill(_pid, SIGKILL);
      wait();
    }
    if (_stderr >= 0) ::close(_stderr);
  }

  [[nodiscard]] bool started() const { return _pid > 0; }
  void signal(int number) { ::kill(_pid, number); }

  // Reads standard error until it holds `text` or `limit` passes; true when found.
  bool waitForOutput(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (_output.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  // Waits for the exit and returns the exit code (-1 for a signal); standard error is read to its end.
  int wait() {
    while (readSome(20000)) {
    }
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _exited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  [[nodiscard]] const std::string& output() const { return _output; }

 private:
  bool readSome(int timeoutMs) {
    pollfd p{_stderr, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(_stderr, chunk, sizeof chunk);
    if (n <= 0) return false;
    _output.append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t _pid = -1;
  int _stderr = -1;
  bool _exited = false;
  std::string _output;
};

}  // namespace velmo::cmd::testing
