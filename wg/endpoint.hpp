#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"

namespace velmo::wg {

// A UDP peer address: numeric IP and port, written "a.b.c.d:p" or "[v6]:p".
struct Endpoint {
  IpAddress address;
  uint16_t port = 0;

  [[nodiscard]] static Result<Endpoint> parse(std::string_view text);
  [[nodiscard]] std::string toString() const { return joinHostPort(address.toString(), port); }
  // Address bytes then the port (big-endian): what a cookie is bound to.
  [[nodiscard]] std::vector<uint8_t> cookieSource() const;

  bool operator==(const Endpoint&) const = default;
};

}  // namespace velmo::wg
