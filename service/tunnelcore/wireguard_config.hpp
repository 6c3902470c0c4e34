#pragma once
// The WireGuard device's configuration text (the UAPI "set" operation with the AmneziaWG keys) and the
// read-out of its "get" answer. Everything here is pure text work, shared by both platforms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"
#include "service/tunnelcore/tunnel_library.hpp"

namespace velmo::tunnelcore {

// The "set" text for one peer that takes all traffic, keys in hex and the obfuscation lines in their
// given order. Fails on missing parameters (nullptr), a malformed key, an endpoint that is not IP and
// port, or a malformed obfuscation text, checked in that order.
[[nodiscard]] Result<std::string> uapiConfig(const WGParams* params);

struct NodeEndpoint {
  IpAddress address;
  uint16_t port = 0;
};

// "a.b.c.d:port" or "[v6]:port": brackets exactly around IPv6 literals, a decimal port up to 65535.
[[nodiscard]] std::optional<NodeEndpoint> parseNodeEndpoint(std::string_view text);

// 64 lower-case hex digits of a standard-base64 32-byte key; `name` names the key in the error.
[[nodiscard]] Result<std::string> keyHex(std::string_view name, std::string_view text);

// The AmneziaWG settings as "key=value" lines: items separated by line feeds or commas, each trimmed,
// with known keys and well-formed values only.
[[nodiscard]] Result<std::vector<std::string>> obfuscationLines(std::string_view text);

struct WgStats {
  int64_t rxBytes = 0;
  int64_t txBytes = 0;
  int64_t lastHandshake = 0;  // Unix seconds of the latest handshake over all peers; 0 before any

  bool operator==(const WgStats&) const = default;
};

// Sums the peers' "rx_bytes" and "tx_bytes" of a UAPI "get" answer (saturating, never wrapping) and keeps
// the largest "last_handshake_time_sec". Lines that do not hold a decimal number are skipped.
[[nodiscard]] WgStats wgStats(std::string_view text);

}  // namespace velmo::tunnelcore
