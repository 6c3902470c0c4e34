/*
 * Spawns a program with pipes on its standard input and output and gathers what it prints in one
 * growing buffer. Every read goes through readSome, which appends one chunk; readLine hands out
 * lines from a cursor in that buffer, while waitForOutput searches it and leaves the cursor alone.
 * Once the child is reaped, _exited keeps later signals from reaching a process that may have
 * taken over its pid.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace velmo::test_support {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv,
                           const std::vector<std::string>& unsetEnv, bool standardErrorToOutput) {
  int input[2];
  int output[2];
  // Close-on-exec keeps the parent's ends out of the child: with a copy of input[1] it would never
  // see the end of its own input. The dup2 copies below lose the flag.
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  if (standardErrorToOutput) posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);

  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool drop = false;
    // A name must be followed by '=' to match: PATH drops PATH=/bin but keeps PATHEXT=x.
    for (const auto& name : unsetEnv)
      drop = drop || (text.starts_with(name) && text.substr(name.size()).starts_with('='));
    if (!drop) env.emplace_back(text);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // These pointers lead into argv and env, so neither may change before the spawn.
  std::vector<char*> args;
  std::vector<char*> envp;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  if (posix_spawnp(&_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) _pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  _input = input[1];
  _outputFd = output[0];
}

ChildProcess::~ChildProcess() {
  closeInput();
  if (_pid > 0 && !_exited) {
    ::kill(_pid, SIGKILL);
    while (::waitpid(_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (_outputFd >= 0) ::close(_outputFd);
}

bool ChildProcess::running() {
  if (_pid <= 0 || _exited) return false;
  if (::waitpid(_pid, nullptr, WNOHANG) == _pid) _exited = true;
  return !_exited;
}

void ChildProcess::signal(int number) {
  if (_pid > 0 && !_exited) ::kill(_pid, number);
}

void ChildProcess::kill(int number) {
  if (_pid <= 0 || _exited) return;
  ::kill(_pid, number);
  while (::waitpid(_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  _exited = true;
}

void ChildProcess::write(std::string_view text) {
  if (_input < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(_input, text.data(), text.size());
}

void ChildProcess::writeLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  write(text);
}

void ChildProcess::closeInput() {
  if (_input < 0) return;
  ::close(_input);
  _input = -1;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
  for (;;) {
    // With "ab\ncd" read, the first call gives "ab" and moves _lineStart to 3; "cd" is held back
    // until its newline comes.
    if (const size_t newline = _output.find('\n', _lineStart); newline != std::string::npos) {
      std::string line = _output.substr(_lineStart, newline - _lineStart);
      _lineStart = newline + 1;
      return line;
    }
    if (!readSome(limit)) return std::nullopt;
  }
}

std::string ChildProcess::ask(std::string_view line) {
  writeLine(line);
  return readLine().value_or("<no answer>");
}

// The limit covers all reads together, unlike readLine's, which starts anew with each chunk.
// Searching again from `from` finds a text split between two chunks.
bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds limit, size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (_output.find(text, from) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return false;
  }
  return true;
}

const std::string& ChildProcess::outputSoFar() {
  while (readSome(std::chrono::milliseconds(0))) {
  }
  return _output;
}

int ChildProcess::wait() {
  if (_pid <= 0) return -1;
  // Closing the input lets a child that reads to end of file finish, and draining comes before
  // waitpid because a child blocked on a full pipe would not exit.
  closeInput();
  while (readSome(std::chrono::seconds(20))) {
  }
  int status = 0;
  while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
  }
  _exited = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::readSome(std::chrono::milliseconds limit) {
  if (_outputFd < 0) return false;
  pollfd ready{.fd = _outputFd, .events = POLLIN, .revents = 0};
  // poll also wakes when the child's side closes; read then gives 0, so end of output, an error
  // and a time-out all come back as false.
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return false;
  char chunk[4096];
  const ssize_t n = ::read(_outputFd, chunk, sizeof chunk);
  if (n <= 0) return false;
  _output.append(chunk, static_cast<size_t>(n));
  return true;
}

}  // namespace velmo::test_support
