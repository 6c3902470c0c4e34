#pragma once
// A program run as a child process for a test: its standard input is ours to write, its standard output
// (and, unless told otherwise, its standard error) ours to read; killed and reaped when the object goes.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::test_support {

class ChildProcess {
 public:
  // argv[0] is looked up in PATH. `extraEnv` ("NAME=value") is added to the inherited environment and the
  // variables named in `unsetEnv` are removed from it. Without `standardErrorToOutput`, standard error
  // goes to the test's own.
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv = {},
                        const std::vector<std::string>& unsetEnv = {}, bool standardErrorToOutput = true);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] bool started() const { return _pid > 0; }
  // Started and not yet exited (an exit found here is reaped).
  [[nodiscard]] bool running();
  [[nodiscard]] pid_t pid() const { return _pid; }
  void signal(int number);
  // Sends `number` and reaps the child, without reading what is left of its output (a grandchild may
  // still hold it open).
  void kill(int number);

  void write(std::string_view text);
  void writeLine(std::string_view line);
  void closeInput();

  // The next line of output (without its '\n'), or none when the child closes its output or stays silent
  // for `limit` (a safety net against a hang, not a timing check).
  std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Sends `line` and returns the answer line ("<no answer>" when none comes).
  std::string ask(std::string_view line);
  // Reads until the output holds `text` at or after byte `from`, or `limit` passes; true when found.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20),
                     size_t from = 0);

  // Reads the output to its end, reaps the child and returns its exit code (-1 for a signal).
  int wait();

  // Everything read from the child so far.
  [[nodiscard]] const std::string& output() const { return _output; }
  // Everything the child has written so far, without waiting for more.
  const std::string& outputSoFar();

 private:
  bool readSome(std::chrono::milliseconds limit);

  pid_t _pid = -1;
  int _input = -1;
  int _outputFd = -1;
  bool _exited = false;
  std::string _output;
  size_t _lineStart = 0;  // of `_output`, where the next readLine starts
};

}  // namespace velmo::test_support
