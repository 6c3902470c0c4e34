#pragma once
// The control API's HTTP/1.1 server on the loopback address.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "service/cmd/engine.hpp"
#include "service/cmd/service_log.hpp"

namespace velmo::cmd {

inline constexpr std::string_view kControlAddress = "127.0.0.1";
inline constexpr uint16_t kControlPort = 37549;

struct ControlOptions {
  std::string address{kControlAddress};
  uint16_t port = kControlPort;  // 0 picks a free port
  // A connection that has not sent a whole request head by then is closed.
  std::chrono::milliseconds headerTimeout{5000};
  // A request's body must have arrived this long after its head, and the client must have taken an
  // answer within this time.
  std::chrono::milliseconds bodyTimeout{5000};
  // Open connections at most (see ConnectionTable for who makes room). With the read buffer, the head and
  // a body at their limits a connection holds about 92 KiB, so all of them together about 23 MiB; the
  // limit also stays well inside the 1024 descriptors a service gets by default.
  size_t maxConnections = 256;
  // How long stopControl waits for requests in flight.
  std::chrono::milliseconds shutdownGrace{3000};
  unsigned threads = 0;  // 0: a few, by core count
};

class ControlServer {
 public:
  struct Impl;
  explicit ControlServer(std::unique_ptr<Impl> impl);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  ~ControlServer();

  [[nodiscard]] uint16_t port() const;
  // Stops accepting, closes idle connections, lets requests in flight finish within the grace period and
  // then closes what is left. Safe to call more than once.
  void stop();

 private:
  std::unique_ptr<Impl> _impl;
};

// Opens the listener (its error is returned before anything is served) and serves on threads of its own.
[[nodiscard]] Result<std::unique_ptr<ControlServer>> startControl(Engine& engine, std::string token,
                                                                  Logger& log, ControlOptions options = {});

inline void stopControl(ControlServer& server) { server.stop(); }

}  // namespace velmo::cmd
