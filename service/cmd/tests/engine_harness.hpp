#pragma once
// An engine wired to test doubles, with its log lines collected without their time prefix.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/cmd/engine.hpp"
#include "service/cmd/tests/fake_network.hpp"
#include "service/cmd/tests/fake_tunnel_library.hpp"
#include "service/cmd/tests/manual_clock.hpp"

namespace velmo::cmd::testing {

class EngineHarness {
 public:
  EngineHarness() { engine.emplace(library, log, network, clock); }
  ~EngineHarness() { finish(); }

  // Lets every watch run out and joins all tasks.
  void finish() {
    clock.release();
    engine.reset();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(_mutex);
    return _lines;
  }
  bool logged(std::string_view line) {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

  // Waits for the work of another task to show in the status.
  Status waitForStage(std::string_view wanted) {
    Status status;
    for (int i = 0; i < 10000; ++i) {
      status = engine->snapshot();
      if (status.stage == wanted) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
  }

  FakeTunnelLibrary library;
  FakeNetwork network;
  ManualClock clock;
  Logger log{[this](std::string_view line) {
    // "YYYY/MM/DD hh:mm:ss " before, a line break after.
    std::lock_guard lock(_mutex);
    _lines.emplace_back(line.substr(20, line.size() - 21));
  }};
  std::optional<Engine> engine;

 private:
  std::mutex _mutex;
  std::vector<std::string> _lines;
};

// On the heap, because freeing it is what tells the thread checker that its mutexes are gone: a harness
// made again at the same stack address would merge the lock graphs of unrelated engines.
inline std::unique_ptr<EngineHarness> makeHarness() { return std::make_unique<EngineHarness>(); }

}  // namespace velmo::cmd::testing
