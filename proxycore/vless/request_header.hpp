#pragma once
// The VLESS request header (client to server) and the response header (server to client).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "proxycore/vless/destination.hpp"
#include "proxycore/vless/user_id.hpp"

namespace velmo::proxycore::vless {

inline constexpr std::string_view kVisionFlow = "xtls-rprx-vision";
// A client-side name that also lets UDP/443 through; the wire still carries kVisionFlow.
inline constexpr std::string_view kVisionUdp443Flow = "xtls-rprx-vision-udp443";

enum class Command : uint8_t { tcp = 0x01, udp = 0x02, mux = 0x03 };

struct RequestHeader {
  UserId user;
  std::string flow;  // the addons' Flow field; empty when there are none
  Command command = Command::tcp;
  std::optional<Destination> destination;  // TCP and UDP only; Mux carries none

  bool operator==(const RequestHeader&) const = default;
};

// Addons are written only for the Vision flow, as the servers expect.
[[nodiscard]] Result<std::vector<uint8_t>> encodeRequestHeader(const RequestHeader& header);

struct DecodedRequest {
  RequestHeader header;
  size_t size = 0;  // header bytes; the payload starts here
};
// nullopt: a valid beginning that needs more bytes.
[[nodiscard]] Result<std::optional<DecodedRequest>> decodeRequestHeader(std::span<const uint8_t> bytes);

// The response is always version 0 with no addons.
[[nodiscard]] std::vector<uint8_t> encodeResponseHeader();
// The header's size once complete (addons are skipped), nullopt while more bytes are needed.
[[nodiscard]] Result<std::optional<size_t>> decodeResponseHeader(std::span<const uint8_t> bytes);

}  // namespace velmo::proxycore::vless
