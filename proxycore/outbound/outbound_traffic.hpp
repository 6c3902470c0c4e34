#pragma once
// The outbound's traffic statistics under the names the proxy core reports them by
// ("outbound>>>proxy>>>traffic>>>uplink" and "...>>>downlink"): the bytes above REALITY (VLESS header,
// Vision frames, direct-copied inner bytes) or of the XHTTP virtual streams, never TLS or HTTP/2 framing.

#include <atomic>
#include <cstdint>
#include <string>

namespace velmo::proxycore::outbound {

class OutboundTraffic {
 public:
  explicit OutboundTraffic(std::string tag)
      : _uplinkName("outbound>>>" + tag + ">>>traffic>>>uplink"),
        _downlinkName("outbound>>>" + tag + ">>>traffic>>>downlink") {}

  void addUplink(uint64_t bytes) noexcept { _uplink.fetch_add(bytes, std::memory_order_relaxed); }
  void addDownlink(uint64_t bytes) noexcept { _downlink.fetch_add(bytes, std::memory_order_relaxed); }

  [[nodiscard]] uint64_t uplink() const noexcept { return _uplink.load(std::memory_order_relaxed); }
  [[nodiscard]] uint64_t downlink() const noexcept { return _downlink.load(std::memory_order_relaxed); }
  [[nodiscard]] const std::string& uplinkName() const noexcept { return _uplinkName; }
  [[nodiscard]] const std::string& downlinkName() const noexcept { return _downlinkName; }

 private:
  std::string _uplinkName, _downlinkName;
  std::atomic<uint64_t> _uplink{0}, _downlink{0};
};

}  // namespace velmo::proxycore::outbound
