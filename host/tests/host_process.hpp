#pragma once
// velmo-vpn started by a test, in a user session of the test's own (its own runtime folder and settings;
// the D-Bus session bus is the test's).
#include <chrono>
#include <string>

#include "host/tests/x11_display.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace velmo::host::test {

// A runtime folder and a home: what one user's login session gives the programs it starts.
class HostSession {
 public:
  HostSession();
  [[nodiscard]] std::vector<std::string> environment() const;
  [[nodiscard]] std::filesystem::path runtimeDir() const { return _dir.path() / "runtime"; }
  // XDG_CONFIG_HOME of the session, where the client's preferences live.
  [[nodiscard]] std::filesystem::path configDir() const { return _dir.path() / "home/.config"; }

 private:
  test_support::TempDir _dir{"velmo-host"};
};

class HostProcess {
 public:
  // `extraEnvironment` ("NAME=value") comes on top of the session's.
  explicit HostProcess(const HostSession& session, const std::vector<std::string>& extraEnvironment = {});

  // The window once it is shown and opaque (its first frame drawn); 0 when none comes in 20 s.
  [[nodiscard]] x11::WindowId waitForWindow();
  // The exit code, or -2 when the process still runs after `limit` (it is then killed).
  [[nodiscard]] int waitForExit(std::chrono::milliseconds limit);
  [[nodiscard]] bool running() { return _process.running(); }
  [[nodiscard]] uint32_t pid() const { return uint32_t(_process.pid()); }
  void kill(int signal) { _process.kill(signal); }
  [[nodiscard]] const std::string& output() { return _process.outputSoFar(); }
  [[nodiscard]] bool waitForOutput(std::string_view text, std::chrono::milliseconds limit) {
    return _process.waitForOutput(text, limit);
  }

 private:
  test_support::ChildProcess _process;
};

}  // namespace velmo::host::test
