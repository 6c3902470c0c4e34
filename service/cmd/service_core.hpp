#pragma once
// What the service mode and the debug mode share: the engine, the control token and the control API,
// started and stopped in the same order.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "service/cmd/control_server.hpp"
#include "service/cmd/engine.hpp"
#include "service/cmd/service_log.hpp"
#include "service/tunnelcore/tunnel_library.hpp"

namespace velmo::cmd {

class ServiceCore {
 public:
  enum class Step { token, control };
  struct StartError {
    Step step;
    Error error;
  };

  ServiceCore(tunnelcore::TunnelLibrary& library, Logger& log, std::filesystem::path dataDir,
              ControlOptions options = {});

  // Writes a fresh token, then opens the control API.
  [[nodiscard]] std::expected<void, StartError> start();
  // Closes the control API first, so no request arrives while the tunnel is torn down; returns the
  // teardown's error.
  [[nodiscard]] Result<> stop();

  [[nodiscard]] std::string controlAddress() const;
  [[nodiscard]] uint16_t controlPort() const { return _server ? _server->port() : _options.port; }

 private:
  tunnelcore::TunnelLibrary& _library;
  Logger& _log;
  std::filesystem::path _dataDir;
  ControlOptions _options;
  Engine _engine;
  std::unique_ptr<ControlServer> _server;
};

// The service-mode start: every failure is logged and yields the service-specific exit code (1: the token,
// 2: the control address); success logs the start line.
[[nodiscard]] std::optional<uint32_t> startServiceMode(ServiceCore& core, tunnelcore::TunnelLibrary& library,
                                                       Logger& log);
// The service-mode stop after the service manager asked for it.
void stopServiceMode(ServiceCore& core, Logger& log);

// The console debug mode: serves until `waitForInterrupt` returns, then stops. Start failures are
// returned as they are.
[[nodiscard]] Result<> runDebug(ServiceCore& core, Logger& log,
                                const std::function<void()>& waitForInterrupt);

}  // namespace velmo::cmd
