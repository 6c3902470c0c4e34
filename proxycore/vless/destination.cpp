/*
 * Converts destinations between their in-memory form and their wire bytes, and renders them as
 * text. Writing and reading use the same order: a two-byte port, a type byte, then the address,
 * with a length byte before a domain name. Reading keeps input that stops early apart from input
 * that is wrong, and turns a domain name that spells an IP address into that address.
 */
#include "proxycore/vless/destination.hpp"

#include <algorithm>
#include <array>

namespace velmo::proxycore::vless {
namespace {

enum AddressType : uint8_t { kIpv4 = 0x01, kDomain = 0x02, kIpv6 = 0x03 };

bool isDomainCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
         c == '-';
}

// Servers take a "domain" that is really an IP literal as that IP; only a digit or "[" can start one.
Destination fromDomainText(std::string name, uint16_t port) {
  if (name.front() >= '0' && name.front() <= '9') {
    if (auto address = IpAddress::parse(name)) return Destination::ip(*address, port);
  }
  return Destination::domain(std::move(name), port);
}

}  // namespace

std::string Destination::hostText() const {
  if (const auto* name = std::get_if<std::string>(&host)) return *name;
  return std::get<IpAddress>(host).toString();
}

std::string Destination::toString() const { return joinHostPort(hostText(), port); }

// The port is appended before the name is checked, so after a failure out already holds two extra
// bytes.
Result<> appendDestination(std::vector<uint8_t>& out, const Destination& destination) {
  appendU16(out, destination.port);
  if (const auto* name = std::get_if<std::string>(&destination.host)) {
    // The length travels in one byte; a name of 256 bytes would be announced as 0.
    if (name->empty() || name->size() > 255) {
      return fail("destination domain \"" + *name + "\" must be 1-255 bytes long");
    }
    out.push_back(kDomain);
    out.push_back(static_cast<uint8_t>(name->size()));
    out.insert(out.end(), name->begin(), name->end());
    return {};
  }
  const auto& address = std::get<IpAddress>(destination.host);
  out.push_back(address.isV4() ? kIpv4 : kIpv6);
  const auto bytes = address.bytes();
  out.insert(out.end(), bytes.begin(), bytes.end());
  return {};
}

// For example, 01 BB 02 03 61 2E 62 gives port 443 and the domain "a.b". On nullopt the cursor may
// already be past the port and type, so a retry with more input must start again from the port.
Result<std::optional<Destination>> readDestination(ByteCursor& cursor) {
  const auto port = cursor.u16();
  const auto type = cursor.u8();
  if (!port || !type) return std::nullopt;
  switch (*type) {
    case kIpv4: {
      const auto bytes = cursor.take(4);
      if (!bytes) return std::nullopt;
      std::array<uint8_t, 4> address{};
      std::ranges::copy(*bytes, address.begin());
      return Destination::ip(IpAddress::v4(address), *port);
    }
    case kIpv6: {
      const auto bytes = cursor.take(16);
      if (!bytes) return std::nullopt;
      std::array<uint8_t, 16> address{};
      std::ranges::copy(*bytes, address.begin());
      return Destination::ip(IpAddress::v6(address), *port);
    }
    case kDomain: {
      const auto length = cursor.u8();
      if (!length) return std::nullopt;
      // A failure rather than nullopt, since more input could not mend it.
      if (*length == 0) return fail("bad destination: empty domain name");
      const auto bytes = cursor.take(*length);
      if (!bytes) return std::nullopt;
      std::string name(bytes->begin(), bytes->end());
      // Checked before the name is used: bytes above 127, spaces and control characters are
      // refused, which keeps decoded domains plain ASCII.
      if (!std::ranges::all_of(name, isDomainCharacter)) {
        return fail("bad destination: domain name holds characters outside [0-9A-Za-z._-]");
      }
      return fromDomainText(std::move(name), *port);
    }
    default:
      return fail("bad destination: unknown address type " + std::to_string(*type));
  }
}

}  // namespace velmo::proxycore::vless
