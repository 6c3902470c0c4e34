/*
 * Turns address and prefix text into byte values and back. IpAddress::parse picks a reader by
 * whether the text holds a colon; both readers return an empty optional on success and a short
 * reason on failure, which parse puts into an error quoting the whole input. Prefix parsing hands
 * the part before the last slash to the address parser and checks the rest as a length. Bytes are
 * kept in the order they are written, with IPv4 in the first four.
 */
#include "common/ip.hpp"

#include <charconv>
#include <optional>

namespace velmo {
namespace {

std::unexpected<Error> parseError(std::string_view text, std::string_view reason) {
  return fail("ParseAddr(\"" + std::string(text) + "\"): " + std::string(reason));
}

// Reads a dotted quad from the whole of `text`; the reason on failure.
std::optional<std::string_view> readV4(std::string_view text, std::array<uint8_t, 4>& out) {
  size_t pos = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (pos >= text.size() || text[pos] != '.') return "IPv4 address too short";
      ++pos;
    }
    size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      // Checked after each digit, so value cannot overflow however long the digit run is.
      if (value > 255) return "IPv4 field has value >255";
      ++pos;
      // Catches runs of zeros such as 0000, whose value stays below the limit above.
      if (pos - start > 3) return "IPv4 field has value >255";
    }
    if (pos == start) return "unexpected character";
    if (pos - start > 1 && text[start] == '0') return "IPv4 field has octet with leading zero";
    out[static_cast<size_t>(field)] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return "unexpected character";
  return std::nullopt;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string_view> readV6(std::string_view text, std::array<uint8_t, 16>& out) {
  out = {};
  int ellipsis = -1;  // byte index where "::" stands
  size_t i = 0;       // bytes written
  size_t pos = 0;
  if (text.starts_with("::")) {
    ellipsis = 0;
    pos = 2;
    if (pos == text.size()) return std::nullopt;
  }
  while (pos < text.size()) {
    size_t start = pos;
    unsigned group = 0;
    // Up to five digits are read, one more than a group may have, so that the length check below
    // can tell 12345 from a valid group.
    while (pos < text.size() && hexDigit(text[pos]) >= 0 && pos - start < 5) {
      group = group << 4 | static_cast<unsigned>(hexDigit(text[pos]));
      ++pos;
    }
    if (pos - start > 4) return "IPv6 field has value >=2^16";
    if (pos == start) return "each colon-separated field must have at least one digit";
    if (pos < text.size() && text[pos] == '.') {
      // Embedded IPv4 form in the last 32 bits.
      if (i > 12) return "too many hex fields to fit an embedded IPv4 at the end of the address";
      std::array<uint8_t, 4> v4{};
      if (auto reason = readV4(text.substr(start), v4)) return reason;
      for (uint8_t b : v4) out[i++] = b;
      pos = text.size();
      break;
    }
    if (i >= 16) return "too many hex fields";
    out[i++] = static_cast<uint8_t>(group >> 8);
    out[i++] = static_cast<uint8_t>(group);
    if (pos == text.size()) break;
    if (text[pos] != ':') return "unexpected character, want colon";
    ++pos;
    if (pos < text.size() && text[pos] == ':') {
      if (ellipsis >= 0) return "multiple :: in address";
      // Remembers where the gap belongs; bytes read after it are first written directly behind
      // those before it and moved once the total is known.
      ellipsis = static_cast<int>(i);
      ++pos;
      if (pos == text.size()) break;
    } else if (pos == text.size()) {
      return "colon must be followed by more characters";
    }
  }
  if (ellipsis >= 0) {
    if (i == 16) return "the :: must expand to at least one field of zeros";
    size_t tail = i - static_cast<size_t>(ellipsis);
    // Moves the bytes after the gap to the end, last first, so that a source byte is read before
    // it can be overwritten. For 1::2, ellipsis is 2 and i is 4, so bytes 2 and 3 go to 14 and 15,
    // and bytes 2 to 13 become zero.
    for (size_t k = 0; k < tail; ++k) {
      out[15 - k] = out[i - 1 - k];
    }
    for (size_t k = static_cast<size_t>(ellipsis); k < 16 - tail; ++k) out[k] = 0;
  } else if (i != 16) {
    return "address string too short";
  }
  return std::nullopt;
}

}  // namespace

IpAddress IpAddress::v4(std::array<uint8_t, 4> bytes) {
  IpAddress a;
  a._family = IpFamily::v4;
  for (size_t i = 0; i < 4; ++i) a._bytes[i] = bytes[i];
  return a;
}

IpAddress IpAddress::v6(std::array<uint8_t, 16> bytes, std::string zone) {
  IpAddress a;
  a._family = IpFamily::v6;
  a._bytes = bytes;
  a._zone = std::move(zone);
  return a;
}

Result<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.empty()) return parseError(text, "empty string");
  // Text without a colon goes to the IPv4 reader whole, so a zone on an IPv4 address fails there
  // as an unexpected character.
  if (text.find(':') == std::string_view::npos) {
    std::array<uint8_t, 4> b{};
    if (auto reason = readV4(text, b)) return parseError(text, *reason);
    return v4(b);
  }
  std::string_view body = text;
  std::string zone;
  if (size_t percent = text.find('%'); percent != std::string_view::npos) {
    body = text.substr(0, percent);
    zone = std::string(text.substr(percent + 1));
    if (zone.empty()) return parseError(text, "zone must be a non-empty string");
  }
  std::array<uint8_t, 16> b{};
  if (auto reason = readV6(body, b)) return parseError(text, *reason);
  return v6(b, std::move(zone));
}

IpAddress IpAddress::withoutZone() const {
  IpAddress a = *this;
  a._zone.clear();
  return a;
}

bool IpAddress::isV4Mapped() const {
  if (!isV6()) return false;
  for (size_t i = 0; i < 10; ++i)
    if (_bytes[i] != 0) return false;
  return _bytes[10] == 0xff && _bytes[11] == 0xff;
}

IpAddress IpAddress::unmap() const {
  if (!isV4Mapped()) return *this;
  return v4({_bytes[12], _bytes[13], _bytes[14], _bytes[15]});
}

bool IpAddress::isUnspecified() const {
  for (uint8_t b : bytes())
    if (b != 0) return false;
  return true;
}

bool IpAddress::isLoopback() const {
  if (isV4()) return _bytes[0] == 127;
  for (size_t i = 0; i < 15; ++i)
    if (_bytes[i] != 0) return false;
  return _bytes[15] == 1;
}

std::string IpAddress::toString() const {
  auto dotted = [](const uint8_t* b) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
      if (i) s += '.';
      s += std::to_string(b[i]);
    }
    return s;
  };
  if (isV4()) return dotted(_bytes.data());
  if (isV4Mapped()) return "::ffff:" + dotted(_bytes.data() + 12);

  std::array<unsigned, 8> groups{};
  for (size_t g = 0; g < 8; ++g) groups[g] = unsigned(_bytes[2 * g]) << 8 | _bytes[2 * g + 1];
  // The longest run of two or more zero groups is written as "::"; the first of equal runs wins.
  int bestStart = -1, bestLength = 1;
  for (int g = 0; g < 8;) {
    if (groups[static_cast<size_t>(g)] != 0) {
      ++g;
      continue;
    }
    int start = g;
    while (g < 8 && groups[static_cast<size_t>(g)] == 0) ++g;
    // Starting from a length of 1 keeps a single zero group out, and the strict comparison keeps
    // the earlier of equal runs: 1:0:0:2:0:0:3:4 prints as 1::2:0:0:3:4.
    if (g - start > bestLength) {
      bestStart = start;
      bestLength = g - start;
    }
  }
  std::string s;
  char buffer[8];
  for (int g = 0; g < 8; ++g) {
    if (g == bestStart) {
      s += "::";
      g += bestLength - 1;
      continue;
    }
    if (!s.empty() && s.back() != ':') s += ':';
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, groups[static_cast<size_t>(g)], 16);
    s.append(buffer, end);
  }
  if (!_zone.empty()) s += "%" + _zone;
  return s;
}

Result<IpPrefix> IpPrefix::parse(std::string_view text) {
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    return fail("netip.ParsePrefix(\"" + std::string(text) + "\"): no '/'");
  }
  auto address = IpAddress::parse(text.substr(0, slash));
  if (!address) return fail(address.error().wrap("netip.ParsePrefix(\"" + std::string(text) + "\")"));
  if (!address->zone().empty()) {
    return fail("netip.ParsePrefix(\"" + std::string(text) + "\"): IPv6 zones cannot be present in a prefix");
  }
  std::string_view bits = text.substr(slash + 1);
  unsigned length = 0;
  auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), length);
  unsigned maximum = address->isV4() ? 32 : 128;
  // from_chars stops at the first character that is not a digit, so reaching the end proves that
  // the whole text is a number; the leading-zero test refuses 08.
  if (bits.empty() || ec != std::errc{} || end != bits.data() + bits.size() || length > maximum ||
      (bits.size() > 1 && bits[0] == '0')) {
    return fail("netip.ParsePrefix(\"" + std::string(text) + "\"): bad bits after slash: \"" +
                std::string(bits) + "\"");
  }
  return IpPrefix{*address, static_cast<uint8_t>(length)};
}

IpPrefix IpPrefix::single(const IpAddress& address) {
  return IpPrefix{address.withoutZone(), static_cast<uint8_t>(address.isV4() ? 32 : 128)};
}

IpPrefix IpPrefix::masked() const {
  auto bytes = address.bytes();
  std::array<uint8_t, 16> b{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t bitsHere = length > i * 8 ? std::min<size_t>(8, length - i * 8) : 0;
    uint8_t mask = bitsHere == 0 ? 0 : static_cast<uint8_t>(0xff << (8 - bitsHere));
    b[i] = bytes[i] & mask;
  }
  if (address.isV4()) return IpPrefix{IpAddress::v4({b[0], b[1], b[2], b[3]}), length};
  return IpPrefix{IpAddress::v6(b), length};
}

// An IPv4 prefix does not hold a mapped IPv6 address, as the families differ. The prefix's own
// address is masked as well, so host bits left in it do not affect the answer.
bool IpPrefix::contains(const IpAddress& other) const {
  if (other.family() != address.family()) return false;
  return IpPrefix{other.withoutZone(), length}.masked().address == masked().address;
}

std::string IpPrefix::toString() const { return address.toString() + "/" + std::to_string(length); }

// Expects the bare host: one that already has brackets around an IPv6 literal would get a second
// pair.
std::string joinHostPort(std::string_view host, uint16_t port) {
  const bool bracketed = host.find(':') != std::string_view::npos;
  std::string s;
  if (bracketed) s += '[';
  s += host;
  if (bracketed) s += ']';
  s += ':';
  s += std::to_string(port);
  return s;
}

}  // namespace velmo
