#pragma once
// Test plumbing: run shell commands and drive a child process line by line over pipes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace velmo::firewall::testing {

struct CommandResult {
  int status = -1;  // exit code, or -1 when the command did not exit normally
  std::string output;
};

// Runs `command` with /bin/sh, standard output captured, standard error passed through.
inline CommandResult sh(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
    result.output.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A child whose standard input and output are ours; killed and reaped when it goes out of scope.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    _pid = fork();
    if (_pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      std::vector<char*> args;
      for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
      }
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    _stdin = in[1];
    _stdout = out[0];
  }
  ~ChildProcess() {
    closeInput();
    if (_stdout >= 0) {
      close(_stdout);
    }
    kill(SIGKILL);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return _pid; }

  void writeLine(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto written = write(_stdin, text.data(), text.size());
  }

  // The next line of output, or nullopt when the child closes its output or is silent for too long
  // (a safety net against a hang, not a timing check).
  std::optional<std::string> readLine(int timeoutMs = 20000) {
    while (true) {
      if (auto newline = _buffer.find('\n'); newline != std::string::npos) {
        std::string line = _buffer.substr(0, newline);
        _buffer.erase(0, newline + 1);
        return line;
      }
      pollfd ready{.fd = _stdout, .events = POLLIN, .revents = 0};
      if (poll(&ready, 1, timeoutMs) <= 0) {
        return std::nullopt;
      }
      char chunk[512];
      const ssize_t n = read(_stdout, chunk, sizeof chunk);
      if (n <= 0) {
        return std::nullopt;
      }
      _buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends `line` and returns the answer line.
  std::string ask(const std::string& line) {
    writeLine(line);
    return readLine().value_or("<no answer>");
  }

  void closeInput() {
    if (_stdin >= 0) {
      close(_stdin);
      _stdin = -1;
    }
  }

  void kill(int signal) {
    if (_pid > 0) {
      ::kill(_pid, signal);
      waitpid(_pid, nullptr, 0);
      _pid = -1;
    }
  }

 private:
  pid_t _pid = -1;
  int _stdin = -1;
  int _stdout = -1;
  std::string _buffer;
};

}  // namespace velmo::firewall::testing
