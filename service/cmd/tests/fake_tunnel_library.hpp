#pragma once
// A tunnel library whose starts succeed or fail as a test says, optionally held until the test lets them
// go, and which remembers what it was asked.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/tunnelcore/tunnel_library.hpp"

namespace velmo::cmd::testing {

// A door a task waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(_mutex);
    _open = true;
    _changed.notify_all();
  }
  void passThrough() {
    std::unique_lock lock(_mutex);
    ++_waiting;
    _changed.notify_all();
    _changed.wait(lock, [&] { return _open; });
    --_waiting;
  }
  void waitForVisitor() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [&] { return _waiting > 0; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _open = false;
  int _waiting = 0;
};

class FakeTunnelLibrary final : public tunnelcore::TunnelLibrary {
 public:
  struct WireGuardStart {
    tunnelcore::WGParams params;
    std::vector<IpPrefix> prefixes;
    std::vector<IpAddress> dns;
    int mtu;
  };
  struct XrayStart {
    tunnelcore::Params params;
    std::vector<IpPrefix> prefixes;
    std::vector<IpAddress> dns;
    int mtu;
  };

  // Each start takes the next outcome of its queue; an empty queue means success.
  void queueStartOutcome(Result<> outcome, Gate* gate = nullptr) {
    std::lock_guard lock(_mutex);
    _outcomes.push_back({std::move(outcome), gate});
  }
  void setProbeOutcome(std::string failure, Gate* gate = nullptr) {
    std::lock_guard lock(_mutex);
    _probeFailure = std::move(failure);
    _probeGate = gate;
  }

  Result<> StartWireGuardWindows(const tunnelcore::WGParams& params, const std::vector<IpPrefix>& prefixes,
                                 const std::vector<IpAddress>& dns, int mtu) override {
    {
      std::lock_guard lock(_mutex);
      wireGuardStarts.push_back({params, prefixes, dns, mtu});
    }
    return nextOutcome();
  }
  Result<> StartXrayWindows(const tunnelcore::Params& params, const std::vector<IpPrefix>& prefixes,
                            const std::vector<IpAddress>& dns, int mtu) override {
    {
      std::lock_guard lock(_mutex);
      xrayStarts.push_back({params, prefixes, dns, mtu});
    }
    return nextOutcome();
  }
  std::string CheckProxy(std::string_view url, int64_t minBytes, int64_t timeLimitMs) override {
    Gate* gate = nullptr;
    std::string failure;
    {
      std::lock_guard lock(_mutex);
      probes.push_back(std::string(url) + " " + std::to_string(minBytes) + " " + std::to_string(timeLimitMs));
      gate = _probeGate;
      failure = _probeFailure;
    }
    if (gate) gate->passThrough();
    return failure;
  }
  Result<> Stop() override {
    ++stops;
    return {};
  }
  std::vector<std::string> RemoveLeftovers() override {
    std::lock_guard lock(_mutex);
    ++leftoverSweeps;
    return leftovers;
  }
  Result<> StopAndBlock() override {
    ++stops;
    ++blockingStops;
    return {};
  }
  int64_t RxBytes() override {
    if (Gate* gate = countersGate.load()) gate->passThrough();
    if (countersThrow) throw std::runtime_error("counters out of order");
    return rx;
  }
  int64_t TxBytes() override { return tx; }
  int64_t LastHandshake() override {
    if (Gate* gate = handshakeGate.load()) gate->passThrough();
    return handshake;
  }
  std::string Version() override { return "0.1.0"; }

  std::vector<WireGuardStart> wireGuardStartsCopy() {
    std::lock_guard lock(_mutex);
    return wireGuardStarts;
  }
  std::vector<XrayStart> xrayStartsCopy() {
    std::lock_guard lock(_mutex);
    return xrayStarts;
  }
  std::vector<std::string> probesCopy() {
    std::lock_guard lock(_mutex);
    return probes;
  }

  std::atomic<int64_t> rx{0};
  std::atomic<int64_t> tx{0};
  std::atomic<int64_t> handshake{0};
  std::atomic<int> stops{0};                 // of both kinds
  std::atomic<int> blockingStops{0};         // those that keep the kill switch closed
  std::atomic<Gate*> countersGate{nullptr};  // holds counter reads, as a start holding the library does
  std::atomic<Gate*> handshakeGate{nullptr};
  std::vector<std::string> leftovers;      // what RemoveLeftovers reports; set before the service starts
  std::atomic<int> leftoverSweeps{0};      // holds a watch between its session check and its decision
  std::atomic<bool> countersThrow{false};  // a fault nobody expected in the library

 private:
  Result<> nextOutcome() {
    std::optional<std::pair<Result<>, Gate*>> next;
    {
      std::lock_guard lock(_mutex);
      if (!_outcomes.empty()) {
        next = std::move(_outcomes.front());
        _outcomes.erase(_outcomes.begin());
      }
    }
    if (!next) return {};
    if (next->second) next->second->passThrough();
    return next->first;
  }

  std::mutex _mutex;
  std::vector<std::pair<Result<>, Gate*>> _outcomes;
  std::string _probeFailure;
  Gate* _probeGate = nullptr;
  std::vector<WireGuardStart> wireGuardStarts;
  std::vector<XrayStart> xrayStarts;
  std::vector<std::string> probes;
};

}  // namespace velmo::cmd::testing
