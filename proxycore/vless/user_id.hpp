#pragma once
// The 16-byte VLESS user id, read from the texts a configuration may carry: a UUID (dashes optional) or a
// short free-form name that maps to a name-based id.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmo::proxycore::vless {

class UserId {
 public:
  UserId() = default;
  explicit UserId(std::array<uint8_t, 16> bytes) : _bytes(bytes) {}

  // 32-36 characters: hexadecimal in groups 8-4-4-4-12, dashes optional. 1-30 characters: any text,
  // mapped through SHA-1 the way the VLESS servers map it.
  [[nodiscard]] static Result<UserId> parse(std::string_view text);

  [[nodiscard]] const std::array<uint8_t, 16>& bytes() const noexcept { return _bytes; }
  [[nodiscard]] std::string toString() const;  // canonical 8-4-4-4-12 lower-case form

  auto operator<=>(const UserId&) const = default;

 private:
  std::array<uint8_t, 16> _bytes{};
};

}  // namespace velmo::proxycore::vless
