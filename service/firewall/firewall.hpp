#pragma once
// The kill switch: while a tunnel is up, every packet that does not go through the tunnel is blocked,
// except the service's own traffic, DNS to the tunnel's servers, loopback, DHCP, neighbour discovery and
// (optionally) the local networks. The rules live only as long as the service process: a crash can never
// leave the machine cut off.

#include <span>

#include "common/ip.hpp"
#include "common/result.hpp"
#include "common/service_socket_mark.hpp"
#include "common/tunnel_interface.hpp"

namespace velmo::firewall {

// Switches the kill switch on. With `doNotRestrict` only the service's own rules are installed. Fails with
// "The firewall has already been enabled" when it is on already; a failure leaves it off.
[[nodiscard]] Result<> EnableFirewall(const TunnelInterface& tunnel, bool doNotRestrict,
                                      std::span<const IpAddress> dnsServers, bool permitLocalNetworks);

// Puts these rules in place of the ones in force in one transaction, so that not one packet passes
// between the two sets; `permitted` are addresses any program may reach (the node being connected). When
// the firewall is off this switches it on. A failure leaves the earlier rules in force.
[[nodiscard]] Result<> ReplaceFirewall(const TunnelInterface& tunnel, std::span<const IpAddress> dnsServers,
                                       std::span<const IpAddress> permitted);

// Keeps the kill switch closed while no tunnel carries traffic: in one transaction the rules in force
// give way to rules that let only the service's own traffic, loopback, DHCP, neighbour discovery, the
// local networks and `permitted` pass. Also switches it on when it is off.
[[nodiscard]] Result<> BlockFirewall(std::span<const IpAddress> permitted);

// Whether the firewall is on (with any rules).
[[nodiscard]] bool FirewallEnabled();

// Switches the kill switch off and removes every rule; does nothing when it is off.
[[nodiscard]] Result<> DisableFirewall();

}  // namespace velmo::firewall
