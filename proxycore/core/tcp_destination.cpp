/*
 * Turns a dial string into the destination the outbound takes, in one pass: scheme, port after the
 * last colon, then the host as an IP literal or else as a name. Each refusal quotes the whole
 * input with its reason, and no name is resolved here.
 */
#include "proxycore/core/tcp_destination.hpp"

#include <charconv>

namespace velmo::proxycore {

Result<vless::Destination> parseTcpDestination(std::string_view text) {
  const auto bad = [&](std::string_view why) {
    return fail("destination \"" + std::string(text) + "\": " + std::string(why));
  };
  constexpr std::string_view kScheme = "tcp:";
  if (!text.starts_with(kScheme)) return bad("only \"tcp:host:port\" is supported");
  const std::string_view hostPort = text.substr(kScheme.size());
  // The last colon, since an IPv6 host has its own: "[2001:db8::1]:8443" splits into
  // "[2001:db8::1]" and "8443".
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return bad("no port");
  std::string_view host = hostPort.substr(0, colon);
  const std::string_view portText = hostPort.substr(colon + 1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The end check refuses trailing characters such as "44x"; 65536 still fits the unsigned, so the
  // range check catches it before the narrowing to 16 bits.
  if (error != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) {
    return bad("bad port");
  }
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (auto address = IpAddress::parse(host)) {
    // Without brackets "2001:db8::1:8443" would be ambiguous, so it is refused, as is a bracketed
    // IPv4 address.
    if (address->isV6() != bracketed) return bad("an IPv6 address goes in brackets");
    return vless::Destination::ip(*address, static_cast<uint16_t>(port));
  }
  if (bracketed) return bad("not an IPv6 address in brackets");
  if (host.empty() || host.size() > 255) return bad("bad host name");
  for (char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '.' || c == '-' || c == '_';
    if (!allowed) return bad("bad host name");
  }
  return vless::Destination::domain(std::string(host), static_cast<uint16_t>(port));
}

}  // namespace velmo::proxycore
