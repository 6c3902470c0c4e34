#pragma once
// The engine's checks and preparation of request data.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"
#include "service/cmd/network.hpp"

namespace velmo::cmd {

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// "host:port" with blanks around it ignored; an IPv6 host must be in square brackets.
[[nodiscard]] Result<HostPort> splitEndpoint(std::string_view text);

// An IP literal as is; otherwise a lookup of both families within 5 seconds, of which the first IPv4
// address wins (an IPv4-mapped result counts as IPv4), else the first result.
[[nodiscard]] Result<IpAddress> resolve(Network& network, std::string_view host);

// Comma-separated IP literals; blanks around items ignored, empty items skipped.
[[nodiscard]] Result<std::vector<IpAddress>> parseAddrs(std::string_view text);

// The status error code for a failed tunnel start.
[[nodiscard]] std::string_view classify(const Error& error);

// `text` without leading and trailing white space.
[[nodiscard]] std::string_view trimSpace(std::string_view text);

}  // namespace velmo::cmd
