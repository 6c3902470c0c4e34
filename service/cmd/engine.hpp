#pragma once
// The connection engine: holds the service's one status, runs every start and stop as a task of its own,
// serializes them, and lets only the newest request record an outcome.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "service/cmd/engine_clock.hpp"
#include "service/cmd/network.hpp"
#include "service/cmd/requests.hpp"
#include "service/cmd/service_log.hpp"
#include "service/cmd/status.hpp"
#include "service/cmd/task_runner.hpp"
#include "service/tunnelcore/tunnel_library.hpp"

namespace velmo::cmd {

class Engine {
 public:
  Engine(tunnelcore::TunnelLibrary& library, Logger& log, Network& network = systemNetwork(),
         EngineClock& clock = systemClock());
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Outdates every session so that watches end at their next poll, then waits for all tasks.
  ~Engine();

  // Status operations.
  void announce(Status fields);
  uint64_t begin(Status fields);
  bool set(uint64_t session, Status fields);
  [[nodiscard]] bool current(uint64_t session);
  void fail(uint64_t session, std::string_view code, const std::optional<Error>& error, const Status& fields);
  [[nodiscard]] Status snapshot();

  // Work operations; the control API runs each through `runTask`.
  void startWireGuard(const WgRequest& request);
  void startXray(const XrayRequest& request);
  void stop();

  void runTask(std::function<void()> work) { _tasks.run(std::move(work)); }
  // True while a start, stop or watch runs: only then can reading the counters wait for the tunnel
  // library.
  [[nodiscard]] bool working() const { return _tasks.busy(); }

 private:
  void watchWireGuard(uint64_t session, const Status& base);
  void watchXray(uint64_t session, const std::string& probeUrl, const Status& base);
  // Before a start and after a failure the kill switch stays closed; a stop opens it.
  void stopTunnel(bool keepKillSwitchClosed);

  tunnelcore::TunnelLibrary& _library;
  Logger& _log;
  Network& _network;
  EngineClock& _clock;

  std::mutex commands;  // held for each whole start and stop and each late failure decision
  std::mutex mu;        // guards st and session; a leaf lock, never held while calling the library
  Status st;
  uint64_t session = 0;
  bool _closing = false;  // guarded by mu; set when the engine goes away, so no watch starts over

  TaskRunner _tasks;  // last, so tasks are joined before anything they use goes away
};

}  // namespace velmo::cmd
