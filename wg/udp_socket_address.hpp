#pragma once
// What the OS UDP transports share: endpoints as socket addresses, and opening one socket per address
// family on one port. Asio's endpoint holds a sockaddr_in or sockaddr_in6 in each OS's own layout, so the
// conversion is written once for both.

#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <optional>

#include "common/result.hpp"
#include "wg/endpoint.hpp"

namespace velmo::wg {

using SocketAddress = boost::asio::ip::udp::endpoint;

// IPv4-mapped IPv6 addresses become IPv4 ones both ways, so a dual-stack peer has one identity.
[[nodiscard]] SocketAddress toSocketAddress(const Endpoint& endpoint);
[[nodiscard]] Endpoint fromSocketAddress(const SocketAddress& address);

// The wildcard address of a family: what the transport binds.
[[nodiscard]] Endpoint anyAddress(bool v6, uint16_t port);
// "UDP (IPv4)" or "UDP (IPv6)", for error texts.
[[nodiscard]] const char* udpSocketName(bool v6);

template <class Handle>
struct DualStackSockets {
  Handle v4;
  std::optional<Handle> v6;  // none on a host without IPv6
  uint16_t port = 0;
};

// `bind(v6, port)` makes and binds one socket and fails with a text that starts with "socket " when the
// socket itself cannot be made: for IPv6 that is a host without IPv6, which still works over IPv4.
// With port 0 the IPv6 bind can collide with another program's port: retry with a fresh pick, as
// wireguard-go does.
template <class Handle, class Bind, class LocalPort, class Close>
[[nodiscard]] Result<DualStackSockets<Handle>> bindDualStack(uint16_t port, Bind bind, LocalPort localPort,
                                                             Close close) {
  for (int attempt = 0;; ++attempt) {
    Result<Handle> v4 = bind(false, port);
    if (!v4) return fail(v4.error());
    const uint16_t chosen = localPort(*v4);
    Result<Handle> v6 = bind(true, chosen);
    const bool noIpv6 = !v6 && v6.error().text().starts_with("socket ");
    if (!v6 && !noIpv6) {
      close(*v4);
      if (port == 0 && attempt < 100) continue;
      return fail(v6.error());
    }
    return DualStackSockets<Handle>{*v4, v6 ? std::optional<Handle>(*v6) : std::nullopt, chosen};
  }
}

}  // namespace velmo::wg
