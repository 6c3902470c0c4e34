#pragma once
// The operating system's half of the lifecycle: the service manager, installation, the console
// interrupt and the command line. One back end is built in: service_linux.cpp or service_windows.cpp.
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "service/cmd/service_core.hpp"
#include "service/cmd/service_log.hpp"

namespace velmo::cmd {

class Platform {
 public:
  virtual ~Platform() = default;

  // The program's arguments as UTF-8, without the program name.
  [[nodiscard]] virtual std::vector<std::string> arguments(int argc, char** argv) = 0;
  // True when the service manager started this process; a failed check counts as false.
  [[nodiscard]] virtual bool startedByServiceManager() = 0;
  // Runs the service under the service manager until it is told to stop; returns the exit code.
  virtual int runService(ServiceCore& core, tunnelcore::TunnelLibrary& library, Logger& log) = 0;
  [[nodiscard]] virtual Result<> install() = 0;
  [[nodiscard]] virtual Result<> uninstall() = 0;
  // Must be called before any thread starts, so that the interrupt reaches `waitForInterrupt`.
  virtual void prepareInterrupt() = 0;
  virtual void waitForInterrupt() = 0;
};

[[nodiscard]] std::unique_ptr<Platform> makePlatform();

}  // namespace velmo::cmd
