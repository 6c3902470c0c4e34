#pragma once
// IP addresses and prefixes as plain values, parsed and printed without OS headers so that portable code
// and both platform back ends share one form.

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmo {

enum class IpFamily { v4, v6 };

class IpAddress {
 public:
  IpAddress() = default;  // 0.0.0.0
  static IpAddress v4(std::array<uint8_t, 4> bytes);
  static IpAddress v6(std::array<uint8_t, 16> bytes, std::string zone = {});
  // "1.2.3.4", "::1", "fe80::1%eth0". IPv4 octets with leading zeros are refused: they are read as octal
  // by some resolvers, so the same text would name two addresses.
  [[nodiscard]] static Result<IpAddress> parse(std::string_view text);

  [[nodiscard]] IpFamily family() const { return _family; }
  [[nodiscard]] bool isV4() const { return _family == IpFamily::v4; }
  [[nodiscard]] bool isV6() const { return _family == IpFamily::v6; }
  [[nodiscard]] std::span<const uint8_t> bytes() const {
    return {_bytes.data(), isV4() ? size_t{4} : size_t{16}};
  }
  [[nodiscard]] const std::string& zone() const { return _zone; }
  [[nodiscard]] IpAddress withoutZone() const;
  [[nodiscard]] bool isV4Mapped() const;
  [[nodiscard]] IpAddress unmap() const;  // ::ffff:a.b.c.d -> a.b.c.d; anything else unchanged
  [[nodiscard]] bool isUnspecified() const;
  [[nodiscard]] bool isLoopback() const;
  [[nodiscard]] std::string toString() const;  // dotted quad, or RFC 5952 with "%zone"

  auto operator<=>(const IpAddress&) const = default;

 private:
  IpFamily _family = IpFamily::v4;
  std::array<uint8_t, 16> _bytes{};  // IPv4 uses the first four
  std::string _zone;
};

struct IpPrefix {
  IpAddress address;
  uint8_t length = 0;

  [[nodiscard]] static Result<IpPrefix> parse(std::string_view text);  // "10.0.0.0/8", "fd00::/8"
  [[nodiscard]] static IpPrefix single(const IpAddress& address);      // /32 or /128, zone dropped
  [[nodiscard]] bool contains(const IpAddress& address) const;
  [[nodiscard]] IpPrefix masked() const;  // host bits cleared
  [[nodiscard]] std::string toString() const;

  auto operator<=>(const IpPrefix&) const = default;
};

// "host:port", with the host in square brackets when it holds a colon (an IPv6 literal).
[[nodiscard]] std::string joinHostPort(std::string_view host, uint16_t port);

}  // namespace velmo
