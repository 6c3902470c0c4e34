/*
 * Runs the host program in a throwaway user session and waits for its window or its exit. The
 * session creates its folders and builds the variables that point at them; the process adds the
 * test's extras and starts the child with the result. Both waits poll through QTest::qWaitFor,
 * which keeps handling the test's own events meanwhile.
 */
#include "host/tests/host_process.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <QTest>

namespace velmo::host::test {

HostSession::HostSession() {
  // The runtime folder is private to its user, as logind makes it.
  std::filesystem::create_directories(_dir.path() / "runtime");
  ::chmod((_dir.path() / "runtime").c_str(), 0700);
  std::filesystem::create_directories(_dir.path() / "home");
}

std::vector<std::string> HostSession::environment() const {
  return {"XDG_RUNTIME_DIR=" + (_dir.path() / "runtime").string(),
          "HOME=" + (_dir.path() / "home").string(),
          "XDG_CONFIG_HOME=" + configDir().string(),
          "XDG_DATA_HOME=" + (_dir.path() / "home/.local/share").string(),
          "XDG_CACHE_HOME=" + (_dir.path() / "home/.cache").string(),
          "QT_QPA_PLATFORM=xcb",
          "QT_LOGGING_RULES=velmo.host.info=true"};
}

namespace {

// The inherited value of a variable would come first in the child's environment and win.
std::vector<std::string> namesOf(const std::vector<std::string>& environment) {
  std::vector<std::string> names;
  // "HOME=/tmp/x" becomes "HOME"; only the first '=' counts, so a value may contain more of them.
  for (const std::string& entry : environment) names.push_back(entry.substr(0, entry.find('=')));
  return names;
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

// The names cover the extras too, so an inherited XDG_ACTIVATION_TOKEN can't win over the one a
// test passes.
HostProcess::HostProcess(const HostSession& session, const std::vector<std::string>& extraEnvironment)
    : _process({VELMO_HOST_EXE}, joined(session.environment(), extraEnvironment),
               namesOf(joined(session.environment(), extraEnvironment))) {}

x11::WindowId HostProcess::waitForWindow() {
  x11::WindowId found = 0;
  (void)QTest::qWaitFor(  // `found` tells
      [&] {
        const std::vector<x11::WindowId> windows = x11::windowsOf(pid(), QStringLiteral("velmo VPN"));
        // Only a single match is taken; with two windows, or one still transparent, the polling
        // goes on.
        if (windows.size() == 1 && x11::opaque(windows.front())) found = windows.front();
        // Also stops when the child has exited, so a failed start returns 0 without using up the
        // 20 seconds.
        return found != 0 || !_process.running();
      },
      20000);
  return found;
}

int HostProcess::waitForExit(std::chrono::milliseconds limit) {
  if (!QTest::qWaitFor([&] { return !_process.running(); }, int(limit.count()))) {
    _process.kill(SIGKILL);
    return -2;
  }
  return _process.wait();
}

}  // namespace velmo::host::test
