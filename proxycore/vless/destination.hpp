#pragma once
// Where a VLESS, Mux.Cool or XUDP request goes: a port and an IP address or a domain name, and its wire
// form (port first, then the address type and the address), which all three share.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"
#include "proxycore/vless/byte_cursor.hpp"

namespace velmo::proxycore::vless {

struct Destination {
  std::variant<IpAddress, std::string> host;  // a domain is plain ASCII, 1-255 bytes
  uint16_t port = 0;

  [[nodiscard]] static Destination ip(IpAddress address, uint16_t port) { return {std::move(address), port}; }
  [[nodiscard]] static Destination domain(std::string name, uint16_t port) { return {std::move(name), port}; }

  [[nodiscard]] bool isDomain() const { return std::holds_alternative<std::string>(host); }
  [[nodiscard]] std::string hostText() const;
  [[nodiscard]] std::string toString() const;  // "host:port", IPv6 in brackets

  bool operator==(const Destination&) const = default;
};

// Appends port, address type and address. Fails for an empty or over-long domain name.
[[nodiscard]] Result<> appendDestination(std::vector<uint8_t>& out, const Destination& destination);

// Reads port, address type and address. nullopt: the bytes end before the address does.
[[nodiscard]] Result<std::optional<Destination>> readDestination(ByteCursor& cursor);

}  // namespace velmo::proxycore::vless
