#pragma once
// rtnetlink messages of links, routes and addresses, read into plain values.

#include <linux/netlink.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/ip.hpp"

namespace velmo::netsetup {

struct LinkInfo {
  uint32_t index = 0;
  unsigned flags = 0;  // IFF_*
  std::string name;
  std::string alias;
  // From the IPv6 part of IFLA_AF_SPEC: none when the kernel gives the link no IPv6 stack.
  std::optional<bool> ipv6Disabled;
};

struct RouteInfo {
  int family = 0;
  uint8_t dstLength = 0;
  uint8_t tos = 0;
  uint8_t protocol = 0;
  uint8_t type = 0;
  uint32_t table = 0;
  std::optional<IpAddress> destination;
  std::optional<IpAddress> gateway;
  uint32_t outputInterface = 0;  // 0: none (unreachable, blackhole)
  uint32_t priority = 0;
};

struct AddressInfo {
  int family = 0;
  uint8_t prefixLength = 0;
  uint32_t index = 0;
  std::optional<IpAddress> local;    // IFA_LOCAL (IPv4)
  std::optional<IpAddress> address;  // IFA_ADDRESS (the peer on point-to-point IPv4 links)
  [[nodiscard]] std::optional<IpAddress> own() const { return local ? local : address; }
};

[[nodiscard]] std::optional<LinkInfo> parseLink(const nlmsghdr& message);
[[nodiscard]] std::optional<RouteInfo> parseRoute(const nlmsghdr& message);
[[nodiscard]] std::optional<AddressInfo> parseAddress(const nlmsghdr& message);

}  // namespace velmo::netsetup
