#pragma once
// The HTTPS front of the backend API: any number of listeners on one state, each of which an admin can
// switch to unreachable (connections reset) or unavailable (503 answers) through the store.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "lab/backend/backend_api.hpp"
#include "lab/backend/tls_identity.hpp"

namespace velmo::lab {

struct ListenAddress {
  std::string host;
  uint16_t port = 0;  // 0 picks a free port
};

// "127.0.0.1:8443", "[::1]:0"
[[nodiscard]] Result<ListenAddress> parseListenAddress(std::string_view text);

struct ServerConfig {
  std::filesystem::path stateDir;
  std::vector<ListenAddress> listen;
  TlsFiles tls;
  Clock clock = systemSeconds;
  bool logRequests = true;  // one line per request on standard error, without bodies or tokens
};

class HttpsServer {
 public:
  // Opens the store and binds every listener, so the ports are known when this returns.
  [[nodiscard]] static Result<std::unique_ptr<HttpsServer>> create(ServerConfig config);
  virtual ~HttpsServer() = default;

  // The bound ports, in the order of the configured listeners.
  [[nodiscard]] virtual std::vector<uint16_t> ports() const = 0;
  // Serves until stop(); call from one thread.
  virtual void run() = 0;
  // Safe from any thread and from signal-handling code running on the server's own loop.
  virtual void stop() = 0;
  // Stops on SIGINT and SIGTERM (for the command line).
  virtual void stopOnSignals() = 0;
};

}  // namespace velmo::lab
