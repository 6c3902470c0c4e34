/*
 * Converts between the device's endpoints and Asio's socket addresses, and supplies the wildcard
 * address and the display name of each family.
 */
#include "wg/udp_socket_address.hpp"

#include <algorithm>
#include <array>

namespace velmo::wg {

SocketAddress toSocketAddress(const Endpoint& endpoint) {
  const IpAddress address = endpoint.address.unmap();
  if (address.isV4()) {
    std::array<uint8_t, 4> bytes{};
    std::copy_n(address.bytes().begin(), 4, bytes.begin());
    return {boost::asio::ip::address_v4(bytes), endpoint.port};
  }
  std::array<uint8_t, 16> bytes{};
  std::copy_n(address.bytes().begin(), 16, bytes.begin());
  return {boost::asio::ip::address_v6(bytes), endpoint.port};
}

Endpoint fromSocketAddress(const SocketAddress& address) {
  const boost::asio::ip::address ip = address.address();
  if (ip.is_v4()) return {IpAddress::v4(ip.to_v4().to_bytes()), address.port()};
  return {IpAddress::v6(ip.to_v6().to_bytes()).unmap(), address.port()};
}

Endpoint anyAddress(bool v6, uint16_t port) {
  return {v6 ? IpAddress::v6({}) : IpAddress::v4({0, 0, 0, 0}), port};
}

const char* udpSocketName(bool v6) { return v6 ? "UDP (IPv6)" : "UDP (IPv4)"; }

}  // namespace velmo::wg
