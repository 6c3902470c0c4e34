/*
 * Runs a command through popen's shell and collects its standard output to the end before pclose
 * reaps it; a shell ended by a signal gives status -1.
 */
#include "tests/support/shell.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace velmo::test_support {

CommandResult runShell(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  while (const size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) result.output.append(chunk, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace velmo::test_support
