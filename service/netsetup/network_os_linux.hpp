#pragma once
// The Linux back end of the network setup on rtnetlink. Its netlink sockets belong to the network
// namespace of the thread that creates the back end (and, for the route watch, of the thread that starts
// setupNetwork), so tests build it on a thread that has entered their namespace.

#include <memory>

#include "service/netsetup/dns_linux.hpp"
#include "service/netsetup/network_os.hpp"

namespace velmo::netsetup {

[[nodiscard]] Result<std::unique_ptr<NetworkOs>> makeLinuxNetworkOs(std::unique_ptr<DnsConfigurator> dns);

}  // namespace velmo::netsetup
