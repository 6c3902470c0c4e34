/*
 * Runs the service, the debug mode or an installation step, as the first argument selects, and
 * yields the process exit code. Both running modes build a ServiceCore over a tunnel library and
 * leave the system-specific steps to Platform.
 */
#include "service/cmd/command.hpp"

#include <cstdio>

#include "common/quote.hpp"
#include "service/cmd/data_dir.hpp"
#include "service/tunnelcore/tunnel_library.hpp"

namespace velmo::cmd {
namespace {

void printLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int exitCodeOf(const Result<>& result) {
  if (result) return 0;
  printLine(result.error().text());
  return 1;
}

int serviceMode(Platform& platform) {
  if (!platform.startedByServiceManager()) {
    printLine(kNotUnderServiceManager);
    // 2 tells a start by hand apart from the 1 that exitCodeOf gives for a failed operation.
    return 2;
  }
  Logger log;
  const auto dir = dataDir();
  setupLog(log, dir);
  auto library = tunnelcore::makeTunnelLibrary();
  // Built on library and log, so it is declared after them and destroyed before them.
  ServiceCore core(*library, log, dir);
  return platform.runService(core, *library, log);
}

int debugMode(Platform& platform) {
  platform.prepareInterrupt();
  Logger log;
  auto library = tunnelcore::makeTunnelLibrary();
  ServiceCore core(*library, log, dataDir());
  // The wait goes in as a callback, so runDebug decides when to block on the interrupt.
  return exitCodeOf(runDebug(core, log, [&] { platform.waitForInterrupt(); }));
}

}  // namespace

int runCommand(const std::vector<std::string>& arguments, Platform& platform) {
  if (arguments.empty()) return serviceMode(platform);
  const std::string& word = arguments.front();
  if (word == "install") return exitCodeOf(platform.install());
  if (word == "uninstall") return exitCodeOf(platform.uninstall());
  if (word == "debug") return debugMode(platform);
  printLine("неизвестная команда " + quoteText(word) + ": install, uninstall или debug");
  return 1;
}

}  // namespace velmo::cmd
