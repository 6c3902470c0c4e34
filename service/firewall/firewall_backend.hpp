#pragma once
// What an OS back end contributes to the kill switch; firewall.cpp keeps the on/off state around it.
// One of firewall_linux.cpp (nftables) and firewall_windows.cpp (WFP) is built.

#include <memory>
#include <span>

#include "common/result.hpp"
#include "service/firewall/firewall.hpp"
#include "service/firewall/rules.hpp"

namespace velmo::firewall::backend {

// Filters in force. The OS drops them by itself when the process ends, so a crash never leaves the
// machine cut off; remove() takes them away earlier.
class InstalledFilters {
 public:
  virtual ~InstalledFilters() = default;
  // Removes these filters and adds `filters` in one transaction; on failure the old ones stay.
  [[nodiscard]] virtual Result<> replace(std::span<const Filter> filters) = 0;
  virtual void remove() = 0;
};

// Whether the OS resolves names through a stub resolver on loopback (Linux: systemd-resolved's
// 127.0.0.53, dnsmasq), whose port 53 must stay reachable under the DNS rules.
[[nodiscard]] bool resolverMayListenOnLoopback();

// Fails when the tunnel identifier names no interface of this OS.
[[nodiscard]] Result<> checkTunnel(const TunnelInterface& tunnel);

// All of `filters` or, on failure, none of them.
[[nodiscard]] Result<std::unique_ptr<InstalledFilters>> install(std::span<const Filter> filters);

}  // namespace velmo::firewall::backend
