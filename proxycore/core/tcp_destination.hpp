#pragma once
// The destinations the core's dialer takes: "tcp:host:port", the host a name, an IPv4 literal or an IPv6
// literal in brackets. Names are left for the node to resolve.

#include <string_view>

#include "common/result.hpp"
#include "proxycore/vless/destination.hpp"

namespace velmo::proxycore {

[[nodiscard]] Result<vless::Destination> parseTcpDestination(std::string_view text);

}  // namespace velmo::proxycore
