#pragma once
// The proxy core's configuration: the JSON document the service writes (a TUN inbound and one VLESS
// outbound over REALITY on raw TCP or XHTTP, with outbound statistics), read into checked, typed settings.
// Keys and values follow the reference core's names, including its aliases ("tcp" for "raw",
// "splithttp" for "xhttp", "password" for "publicKey").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "proxycore/reality/reality_crypto.hpp"
#include "proxycore/tls/client_hello.hpp"
#include "proxycore/xhttp/xhttp_settings.hpp"

namespace velmo::proxycore {

struct TunInboundConfig {
  std::string tag;
  std::string name;  // "xray0" when absent, as the reference does
  int mtu = 1500;
};

enum class Transport { raw, xhttp };

struct RealityConfig {
  std::string serverName;
  tls::Fingerprint fingerprint = tls::Fingerprint::chrome;
  std::array<uint8_t, 32> publicKey{};
  reality::ShortId shortId{};
  // The page loaded on the camouflage site: spiderX without the reference's spider parameters in its
  // query. Of those, "r" (the delay before giving up, in milliseconds) is honoured; "p", "c", "t" and
  // "i" shape a crawl this client does not make, and anything but 0 for them is refused.
  std::string spiderX = "/";
  std::optional<xhttp::Range> spiderReturnDelayMs;
};

// The XHTTP keys this client honours. "extra" may hold every one of them but path, host and mode, and
// then they are read from there only, as the reference reads them; every other key of the reference
// changes what goes on the wire and is refused by name rather than dropped.
struct XhttpConfig {
  std::string path;  // normalised: starts and ends with "/"
  std::string mode = "auto";
  std::string host;  // :authority when set, else the REALITY server name
  xhttp::Range paddingBytes{100, 1000};
  xhttp::Range maxEachPostBytes{1000000, 1000000};
  xhttp::Range minPostsIntervalMs{30, 30};
  bool noGrpcHeader = false;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
};

struct VlessOutboundConfig {
  std::string tag;
  std::string address;
  uint16_t port = 0;
  std::array<uint8_t, 16> userId{};
  std::string flow;  // "", "xtls-rprx-vision" or "xtls-rprx-vision-udp443"
  Transport transport = Transport::raw;
  RealityConfig reality;
  std::optional<XhttpConfig> xhttp;
};

struct CoreConfig {
  std::string logLevel = "warning";
  bool statsEnabled = false;
  bool statsOutboundUplink = false;
  bool statsOutboundDownlink = false;
  TunInboundConfig inbound;
  VlessOutboundConfig outbound;
};

[[nodiscard]] Result<CoreConfig> parseCoreConfig(std::string_view json);

// VLESS user ids: a UUID (dashes optional), or 1 to 30 characters of any text mapped through SHA-1.
[[nodiscard]] Result<std::array<uint8_t, 16>> parseUserId(std::string_view text);

}  // namespace velmo::proxycore
