/*
 * Converts between endpoint text and its parts; text that fails a check gives an error quoting the
 * whole input.
 */
#include "wg/endpoint.hpp"

#include <charconv>

namespace velmo::wg {

Result<Endpoint> Endpoint::parse(std::string_view text) {
  auto invalid = [&] { return fail("invalid endpoint \"" + std::string(text) + "\""); };
  // The last colon splits host from port: "[::1]:80" gives "[::1]" and "80", while a bare "::1:80"
  // leaves "::1", refused below for its colon.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return invalid();
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return invalid();
    host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string_view::npos) return invalid();
  } else if (host.find(':') != std::string_view::npos) {
    return invalid();  // an IPv6 literal needs its brackets
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit, so the end check refuses "80x"; the range check stops
  // 65536 before the cast could turn it into 0.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
    return invalid();
  auto address = IpAddress::parse(host);
  if (!address) return invalid();
  return Endpoint{*address, static_cast<uint16_t>(value)};
}

std::vector<uint8_t> Endpoint::cookieSource() const {
  auto bytes = address.bytes();
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port));
  return out;
}

}  // namespace velmo::wg
