/*
 * Adds a host number to a network base to form a tunnel address, refusing a negative host or a sum
 * past the family's highest address, and brings peer addresses to one text form.
 */
#include "lab/backend/tunnel_addresses.hpp"

#include <boost/asio/ip/address.hpp>

namespace velmo::lab {

namespace ip = boost::asio::ip;

std::optional<std::string> ipv4Plus(std::string_view base, int64_t host) {
  boost::system::error_code error;
  auto address = ip::make_address_v4(std::string(base), error);
  if (error || host < 0) return std::nullopt;
  uint64_t sum = uint64_t{address.to_uint()} + static_cast<uint64_t>(host);
  if (sum > 0xffffffffu) return std::nullopt;
  return ip::address_v4(static_cast<ip::address_v4::uint_type>(sum)).to_string();
}

std::optional<std::string> ipv6Plus(std::string_view base, int64_t host) {
  boost::system::error_code error;
  auto address = ip::make_address_v6(std::string(base), error);
  if (error || host < 0) return std::nullopt;
  auto bytes = address.to_bytes();
  uint64_t carry = static_cast<uint64_t>(host);
  // Adds from the last byte upward, with carry holding what is still to be added. For fd00:7:: and
  // 258 the last byte becomes 2 and the one before it 1, giving fd00:7::102.
  for (size_t i = bytes.size(); i-- > 0 && carry != 0;) {
    carry += bytes[i];
    bytes[i] = static_cast<uint8_t>(carry & 0xff);
    carry >>= 8;
  }
  if (carry != 0) return std::nullopt;
  return ip::address_v6(bytes).to_string();
}

std::string plainAddress(std::string_view text) {
  boost::system::error_code error;
  auto address = ip::make_address(std::string(text), error);
  // Text that does not parse comes back unchanged, not as an error.
  if (error) return std::string(text);
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

}  // namespace velmo::lab
