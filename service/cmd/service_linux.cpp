// The Linux lifecycle: systemd runs the service (Type=notify), SIGTERM stops it, and install and uninstall
// manage its unit.
#include <pthread.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "service/cmd/data_dir.hpp"
#include "service/cmd/platform.hpp"
#include "service/cmd/systemd_install.hpp"

namespace velmo::cmd {
namespace {

// Read by both install and uninstall, so the unit is looked for in the folder it was written to.
constexpr const char* kUnitDir = "/etc/systemd/system";

// Shared by blocking and waiting, so both work on the same set; sigwait needs its signals blocked
// beforehand.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

Result<std::filesystem::path> runningExecutable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error::system("readlink /proc/self/exe", ec));
  return path;
}

class LinuxPlatform final : public Platform {
 public:
  std::vector<std::string> arguments(int argc, char** argv) override {
    // Drops the program name. With argc 0 the minimum is 0, so the range is empty instead of
    // starting past its end.
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
  }

  bool startedByServiceManager() override {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
  }

  int runService(ServiceCore& core, tunnelcore::TunnelLibrary& library, Logger& log) override {
    // Must come before the start: new threads inherit the mask of the thread that creates them. A
    // stop signal that arrives during startup stays pending until waitForInterrupt.
    prepareInterrupt();
    // A returned code becomes the exit status, and READY=1 is not sent.
    if (auto code = startServiceMode(core, library, log)) return static_cast<int>(*code);
    // With Type=notify, systemd counts the unit as starting until this message.
    sd_notify(0, "READY=1");
    waitForInterrupt();
    sd_notify(0, "STOPPING=1");
    stopServiceMode(core, log);
    return 0;
  }

  Result<> install() override {
    auto executable = runningExecutable();
    if (!executable) return fail(executable.error());
    return installUnit(SystemdSetup{kUnitDir, realSystemctl(), *executable, dataDir()});
  }

  Result<> uninstall() override {
    // The executable stays empty because uninstallUnit doesn't use it.
    return uninstallUnit(SystemdSetup{kUnitDir, realSystemctl(), {}, dataDir()});
  }

  void prepareInterrupt() override {
    // Blocked in every thread, so that only sigwait receives them.
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

  void waitForInterrupt() override {
    const sigset_t set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
  }
};

}  // namespace

std::unique_ptr<Platform> makePlatform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace velmo::cmd
