#pragma once
// What the tunnel library needs of a proxy core: starting and closing it, reading its traffic statistics
// and opening the probe's connections through it.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace velmo::tunnelcore {

class ProxyDialer;  // service/tunnelcore/proxy_dialer.hpp

// The statistics of the outbound tagged "proxy".
inline constexpr std::string_view kProxyDownlinkCounter = "outbound>>>proxy>>>traffic>>>downlink";
inline constexpr std::string_view kProxyUplinkCounter = "outbound>>>proxy>>>traffic>>>uplink";

class ProxyStatistics {
 public:
  virtual ~ProxyStatistics() = default;
  // The counter's value, or none before the core has created it (no traffic yet).
  [[nodiscard]] virtual std::optional<int64_t> counter(std::string_view name) const = 0;
};

// A core loaded from its configuration. The probe may still hold one that a stop has closed, so every
// operation stays valid after close() (dials then fail).
class ProxyCoreInstance {
 public:
  virtual ~ProxyCoreInstance() = default;
  // Creates the TUN adapter and starts serving it.
  [[nodiscard]] virtual Result<> start() = 0;
  // Stops the core and removes its TUN adapter.
  [[nodiscard]] virtual Result<> close() = 0;
  // None when the core runs without statistics.
  [[nodiscard]] virtual const ProxyStatistics* statisticsManager() const = 0;
  // Opens TCP streams through the core's outbound; lives as long as the instance.
  [[nodiscard]] virtual ProxyDialer& dialer() = 0;
};

}  // namespace velmo::tunnelcore
