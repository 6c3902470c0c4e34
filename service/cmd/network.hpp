#pragma once
// The engine's two network operations before a tunnel exists, behind a seam so tests decide what a
// lookup returns and whether a node answers.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"

namespace velmo::cmd {

class Network {
 public:
  virtual ~Network() = default;
  // Both address families from the system resolver, in the resolver's order; fails after `limit`.
  [[nodiscard]] virtual Result<std::vector<IpAddress>> lookupHost(std::string_view host,
                                                                  std::chrono::milliseconds limit) = 0;
  // Opens a TCP connection to `address`:`port` and closes it at once. A failure is a network-operation error.
  [[nodiscard]] virtual Result<> dialTcp(const IpAddress& address, uint16_t port,
                                         std::chrono::milliseconds limit) = 0;
};

// The operating system's resolver and sockets.
[[nodiscard]] Network& systemNetwork();

}  // namespace velmo::cmd
