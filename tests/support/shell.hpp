#pragma once
#include <string>

namespace velmo::test_support {

struct CommandResult {
  int status = -1;  // the exit code, or -1 when the command did not exit normally
  std::string output;
};

// Runs `command` with /bin/sh and captures its standard output; standard error passes through unless the
// command redirects it ("... 2>&1").
[[nodiscard]] CommandResult runShell(const std::string& command);

}  // namespace velmo::test_support
