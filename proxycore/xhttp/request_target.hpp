#pragma once
// Where an XHTTP request points below the server's path: nothing (stream-one), a session id (stream-up
// upload or download) or a session id and a sequence number (packet-up chunk).

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo::proxycore::xhttp {

struct RequestTarget {
  std::string_view sessionId;  // empty for stream-one
  std::string_view seq;        // empty unless a packet-up chunk
};

// Splits `path` (query removed) below `prefix`, which ends with "/"; nullopt when the path is not under it.
// Segments after the second are ignored, as the reference server does.
[[nodiscard]] std::optional<RequestTarget> matchRequestTarget(std::string_view path, std::string_view prefix);

// A packet-up sequence number: decimal digits only, no sign, fits in 64 bits.
[[nodiscard]] std::optional<uint64_t> parseSeq(std::string_view text);

}  // namespace velmo::proxycore::xhttp
