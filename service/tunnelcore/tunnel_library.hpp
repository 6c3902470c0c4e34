#pragma once
// The operations through which the service's engine and lifecycle drive the tunnel library. The engine
// depends only on this interface, so its tests run against a test double.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"

namespace velmo::tunnelcore {

struct WGParams {
  std::string PrivateKey;     // standard base64 of 32 bytes
  std::string PeerPublicKey;  // same form
  std::string PresharedKey;   // same form; empty means none
  std::string Endpoint;       // IP literal and port, IPv6 in square brackets
  int PersistentKeepalive = 0;
  std::string Obfuscation;  // AmneziaWG settings; empty means plain WireGuard
};

struct Params {
  std::string Address;
  int Port = 443;
  std::string UUID;
  std::string PublicKey;
  std::string ShortID;
  std::string ServerName;
  std::string Fingerprint = "chrome";
  std::string Flow = "xtls-rprx-vision";
  int MTU = 1500;
  std::string TunName;
  std::string Network;
  std::string XHTTPPath;

  bool operator==(const Params&) const = default;
};

// The proxy-core parameters with their defaults.
[[nodiscard]] Params NewParams();

// At most one tunnel runs at a time. A start first stops whatever runs; on failure it leaves nothing
// running. From one tunnel to the next, and after a tunnel fails, the kill switch stays closed (see
// StopAndBlock). Errors keep their kind (no internet, network operation) through every wrapping layer.
class TunnelLibrary {
 public:
  virtual ~TunnelLibrary() = default;

  [[nodiscard]] virtual Result<> StartWireGuardWindows(const WGParams& params,
                                                       const std::vector<IpPrefix>& prefixes,
                                                       const std::vector<IpAddress>& dns, int mtu) = 0;
  [[nodiscard]] virtual Result<> StartXrayWindows(const Params& params, const std::vector<IpPrefix>& prefixes,
                                                  const std::vector<IpAddress>& dns, int mtu) = 0;
  // Empty text on success, else the failure's message.
  virtual std::string CheckProxy(std::string_view url, int64_t minBytes, int64_t timeLimitMs) = 0;
  // Removes the tunnel with its network setup and kill switch.
  [[nodiscard]] virtual Result<> Stop() = 0;
  // Removes the tunnel and its network setup, but a kill switch that is on stays closed (only the local
  // networks and the service's own traffic pass) until the next start or Stop, or for 30 seconds.
  [[nodiscard]] virtual Result<> StopAndBlock() = 0;
  // At service start, before any tunnel: puts right what an earlier run of the service left on the
  // machine when it ended without stopping its tunnel. One line of text per thing put right.
  [[nodiscard]] virtual std::vector<std::string> RemoveLeftovers() = 0;
  virtual int64_t RxBytes() = 0;
  virtual int64_t TxBytes() = 0;
  virtual int64_t LastHandshake() = 0;  // Unix seconds; 0 before the first handshake
  virtual std::string Version() = 0;    // three numbers joined by "."
};

// The library the service runs with.
[[nodiscard]] std::unique_ptr<TunnelLibrary> makeTunnelLibrary();

}  // namespace velmo::tunnelcore
