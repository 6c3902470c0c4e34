#pragma once
// Where the tunnel's DNS servers go on Linux: systemd-resolved's per-link settings when it runs, otherwise
// a managed resolv.conf that is replaced while the tunnel is up and restored afterwards.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"

namespace velmo::netsetup {

inline const std::filesystem::path kSystemResolvConf = "/etc/resolv.conf";

class DnsConfigurator {
 public:
  virtual ~DnsConfigurator() = default;
  // The tunnel link's DNS servers, all families at once; an empty list takes the tunnel's servers away.
  [[nodiscard]] virtual Result<> apply(uint32_t linkIndex, std::span<const IpAddress> servers) = 0;
  // Puts back whatever apply changed outside the link's own settings.
  virtual void restore() = 0;
  // Undoes what an earlier process left: the link's settings (when the link is still there) and a
  // machine-wide file of ours. One line per thing undone.
  [[nodiscard]] virtual std::vector<std::string> removeLeftovers(uint32_t linkIndex) = 0;
};

// Where systemd-resolved listens: empty for the system bus, else a D-Bus address (tests run their own).
using BusAddress = std::string;

// SetLinkDNS, SetLinkDomains "~." and SetLinkDefaultRoute.
[[nodiscard]] std::unique_ptr<DnsConfigurator> makeResolvedDns(BusAddress bus = {});
// Replaces the file at `path` and restores its earlier content (or symlink) on restore().
[[nodiscard]] std::unique_ptr<DnsConfigurator> makeResolvConfDns(std::filesystem::path path);
// systemd-resolved when it owns its bus name at the time of apply and runs in our network namespace,
// the resolv.conf file otherwise.
[[nodiscard]] std::unique_ptr<DnsConfigurator> makeSystemDns(
    std::filesystem::path resolvConf = kSystemResolvConf, BusAddress bus = {});

}  // namespace velmo::netsetup
