/*
 * Brings the control token, leftover cleanup and control API up in that order, and takes the API
 * and the tunnel down again. Service mode and debug mode both go through ServiceCore::start and
 * stop; they differ in how they report failures and in who waits for the end.
 */
#include "service/cmd/service_core.hpp"

#include "service/cmd/address_probe.hpp"
#include "service/cmd/control_api.hpp"
#include "service/cmd/control_token.hpp"
#include "service/tunnelcore/core_version.hpp"

namespace velmo::cmd {

// The library and the log are held by reference, here and in the engine, so both must outlive this
// object.
ServiceCore::ServiceCore(tunnelcore::TunnelLibrary& library, Logger& log, std::filesystem::path dataDir,
                         ControlOptions options)
    : _library(library),
      _log(log),
      _dataDir(std::move(dataDir)),
      _options(std::move(options)),
      _engine(library, log) {}

std::string ServiceCore::controlAddress() const {
  // Shows the configured port, whereas controlPort() asks the server once it is open.
  return _options.address + ":" + std::to_string(_options.port);
}

std::expected<void, ServiceCore::StartError> ServiceCore::start() {
  // A token failure returns before the library or the control address is touched.
  auto token = writeToken(_dataDir);
  if (!token) return std::unexpected(StartError{Step::token, token.error()});
  // An instance that runs already owns what looks left behind; this one then fails to open its control
  // address below.
  if (!controlAddressTaken(_options.address, _options.port)) {
    for (const std::string& line : _library.RemoveLeftovers()) _log.print(line);
  }
  // The server works on _engine, which is declared before _server and therefore destroyed after
  // it.
  auto server = startControl(_engine, std::move(*token), _log, _options);
  if (!server) return std::unexpected(StartError{Step::control, server.error()});
  _server = std::move(*server);
  return {};
}

Result<> ServiceCore::stop() {
  // No server exists if start() failed or never ran; the tunnel library is stopped all the same.
  if (_server) stopControl(*_server);
  return _library.Stop();
}

// An empty result means the service is running; a number is the exit code to report.
std::optional<uint32_t> startServiceMode(ServiceCore& core, tunnelcore::TunnelLibrary& library, Logger& log) {
  if (auto started = core.start(); !started) {
    if (started.error().step == ServiceCore::Step::token) {
      log.print("не удалось записать токен управления: " + started.error().error.text());
      return 1;
    }
    log.print("не удалось открыть управление на " + core.controlAddress() + ": " +
              started.error().error.text());
    return 2;
  }
  log.print("служба " + std::string(kServiceVersion) + " запущена (" +
            std::string(tunnelcore::kCoreProductName) + " " + library.Version() + ")");
  return std::nullopt;
}

void stopServiceMode(ServiceCore& core, Logger& log) {
  (void)core.stop();
  log.print("служба остановлена");
}

Result<> runDebug(ServiceCore& core, Logger& log, const std::function<void()>& waitForInterrupt) {
  if (auto started = core.start(); !started) return fail(started.error().error);
  log.print("служба " + std::string(kServiceVersion) + " в режиме отладки на " + core.controlAddress() +
            ", Ctrl+C — выход");
  waitForInterrupt();
  // Here the teardown's error reaches the caller, while the service-mode stop only logs that the
  // service has stopped.
  return core.stop();
}

}  // namespace velmo::cmd
