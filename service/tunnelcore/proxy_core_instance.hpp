#pragma once
// What the tunnel library needs of a running proxy core: closing it and reading its traffic statistics.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace velmo::tunnelcore {

// The statistics of the outbound tagged "proxy".
inline constexpr std::string_view kProxyDownlinkCounter = "outbound>>>proxy>>>traffic>>>downlink";
inline constexpr std::string_view kProxyUplinkCounter = "outbound>>>proxy>>>traffic>>>uplink";

class ProxyStatistics {
 public:
  virtual ~ProxyStatistics() = default;
  // The counter's value, or none before the core has created it (no traffic yet).
  [[nodiscard]] virtual std::optional<int64_t> counter(std::string_view name) const = 0;
};

class ProxyCoreInstance {
 public:
  virtual ~ProxyCoreInstance() = default;
  // Stops the core and removes its TUN adapter.
  [[nodiscard]] virtual Result<> close() = 0;
  // None when the core runs without statistics.
  [[nodiscard]] virtual const ProxyStatistics* statisticsManager() const = 0;
};

}  // namespace velmo::tunnelcore
