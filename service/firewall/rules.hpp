#pragma once
// The kill switch as data: the ordered list of filters that both back ends render, WFP filters on Windows
// and nftables rules on Linux. Keeping the rule set in one place means the two platforms cannot drift.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"
#include "service/firewall/firewall.hpp"

namespace velmo::firewall {

// Outbound filters sit where connections are authorised (WFP ALE connect, the nftables output chain),
// inbound ones where incoming connections are accepted (WFP ALE recv-accept, the input chain).
enum class Direction : uint8_t { outbound, inbound };

enum class Action : uint8_t { permit, block };

// "Local" and "remote" are seen from this machine, whatever the direction of the packet.
enum class Field : uint8_t {
  application,     // the service's own executable
  user,            // the service's own identity
  protocol,        // uint8_t IP protocol number
  localPort,       // uint16_t
  remotePort,      // uint16_t
  icmpType,        // uint16_t
  icmpCode,        // uint16_t
  localAddress,    // IpAddress (equal) or IpPrefix (within)
  remoteAddress,   // IpAddress (equal) or IpPrefix (within)
  loopback,        // traffic on the loopback path
  localInterface,  // TunnelInterface
};

using ConditionValue = std::variant<std::monostate, uint8_t, uint16_t, IpAddress, IpPrefix, TunnelInterface>;

// Conditions with the same field are alternatives (joined by OR); different fields must all hold.
struct Condition {
  Field field;
  ConditionValue value;
  bool operator==(const Condition&) const = default;
};

struct Filter {
  std::string displayName;
  Direction direction;
  IpFamily family;
  uint8_t weight;  // higher is evaluated first
  Action action;
  // Windows: no filter of a lower-priority sublayer may veto this permit.
  bool clearActionRight = false;
  std::vector<Condition> conditions;
  bool operator==(const Filter&) const = default;
};

inline constexpr uint8_t kWeightService = 15;
inline constexpr uint8_t kWeightDnsAllow = 15;
inline constexpr uint8_t kWeightDnsBlock = 14;
inline constexpr uint8_t kWeightLoopback = 13;
inline constexpr uint8_t kWeightPermitted = 12;  // tunnel, DHCP, neighbour discovery, local networks
inline constexpr uint8_t kWeightBlockAll = 0;

inline constexpr uint8_t kProtocolTcp = 6;
inline constexpr uint8_t kProtocolUdp = 17;
inline constexpr uint8_t kProtocolIcmpv6 = 58;

struct RuleOptions {
  TunnelInterface tunnel;
  bool doNotRestrict = false;
  std::vector<IpAddress> dnsServers;
  bool permitLocalNetworks = true;
  // Addresses any program may reach outside the tunnel: the node of a tunnel that is being set up.
  std::vector<IpAddress> permittedAddresses = {};
  // DNS to a resolver on loopback passes the DNS rules: a local stub (systemd-resolved, dnsmasq) forwards
  // every lookup, and its own queries meet the DNS rules on their way out.
  bool permitLoopbackDns = false;
};

// The filters in the order they are added. Fails on an unusable DNS server address.
[[nodiscard]] Result<std::vector<Filter>> buildFilters(const RuleOptions& options);

// The kill switch closed with no tunnel to carry traffic: only the service's own traffic, loopback, DHCP,
// neighbour discovery, the local networks and `permittedAddresses` pass.
[[nodiscard]] std::vector<Filter> buildBlockingFilters(std::span<const IpAddress> permittedAddresses);

// The DNS block filters and, per family with at least one server, the allow filters. The allow weight
// must outrank the block weight, or DNS to the tunnel's own servers would be blocked too.
[[nodiscard]] Result<> appendDnsFilters(std::vector<Filter>& filters, std::span<const IpAddress> servers,
                                        uint8_t allowWeight, uint8_t blockWeight);

// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4, 255.255.255.255/32,
// fc00::/7, fe80::/10, ff00::/8, in that order.
[[nodiscard]] std::vector<IpPrefix> localNetworkRanges(IpFamily family);

}  // namespace velmo::firewall
