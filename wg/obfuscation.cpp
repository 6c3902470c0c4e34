#include "wg/obfuscation.hpp"

#include <charconv>

#include "common/hex.hpp"
#include "wg/keystream_random.hpp"
#include "wg/noise.hpp"

namespace velmo::wg {
namespace {

// Indexed by MessageKind, so the order must follow the enum. The transport slot holds the
// keepalive size as a minimum, because data packets vary in length.
constexpr std::array<size_t, 4> messageSizes = {initiationSize, responseSize, cookieReplySize, keepaliveSize};
constexpr size_t maxDatagram = 65535;
constexpr std::array<const char*, 4> kindNames = {"initiation", "response", "cookie reply", "transport"};
constexpr HeaderRange standardTypes{1, 4};

// The text counts as a number only if from_chars consumes all of it, so "12x", " 12" and "-1" give
// nullopt. A value too big for 64 bits is reported through ec; one that fits is still held to max.
std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
std::string str(std::string_view text) { return std::string(text); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns views into text, so they last no longer than its storage. A run of blanks is one
// separator: " rc  8 " yields "rc" and "8", and blank text yields an empty vector.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

// Without a dash, high copies low, so "7" becomes 7-7. "5-" and "-5" fail on their empty half, and
// "1-2-3" fails because "2-3" is not one number.
Result<HeaderRange> HeaderRange::parse(std::string_view text) {
  size_t dash = text.find('-');
  auto low = parseDecimal(text.substr(0, dash), 0xFFFFFFFFu);
  auto high = dash == std::string_view::npos ? low : parseDecimal(text.substr(dash + 1), 0xFFFFFFFFu);
  if (!low || !high) return fail("invalid header value " + quoted(text));
  if (*low > *high) return fail("header range " + quoted(text) + " runs backwards");
  return HeaderRange{static_cast<uint32_t>(*low), static_cast<uint32_t>(*high)};
}

// Called for every transport packet: a single value (plain WireGuard, AWG 1.0 style) needs no randomness.
uint32_t HeaderRange::draw() const { return obfuscationBetween(low, high); }

// Writes the form that parse() reads back, with no dash for a single value.
std::string HeaderRange::toString() const {
  return low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high);
}

// Jumps from one '<' to the next; text outside the tags adds no part but stays in _text. The first
// bad tag fails the whole packet.
Result<std::optional<SignaturePacket>> SignaturePacket::parse(std::string_view text) {
  SignaturePacket packet;
  packet._text = std::string(text);
  size_t total = 0;
  size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    size_t close = text.find('>', pos);
    if (close == std::string_view::npos) return fail("tag without '>' in " + quoted(text));
    auto parts = fields(text.substr(pos + 1, close - pos - 1));
    pos = close + 1;
    if (parts.empty()) return fail("empty tag in " + quoted(text));
    std::string_view name = parts[0];
    std::string_view param = parts.size() > 1 ? parts[1] : std::string_view{};
    Part part{};
    if (name == "b") {
      if (param.starts_with("0x")) param.remove_prefix(2);
      auto bytes = fromHex(param);
      // The emptiness check also refuses a bare "0x", whose prefix is already gone here; the
      // message shows the parameter as typed.
      if (param.empty() || !bytes)
        return fail("invalid hex in tag <b " + str(parts.size() > 1 ? parts[1] : "") + ">");
      part = {Tag::bytes, std::move(*bytes), 0};
      // Taken from part.bytes because *bytes has already been moved from.
      part.count = part.bytes.size();
    } else if (name == "r" || name == "rc" || name == "rd") {
      auto count = parseDecimal(param, maxDatagram);
      if (!count) return fail("invalid length in tag <" + str(name) + " " + str(param) + ">");
      part = {name == "r" ? Tag::random : name == "rc" ? Tag::letters : Tag::digits, {}, *count};
    } else if (name == "t") {
      part = {Tag::timestamp, {}, 4};
    } else {
      return fail("unknown tag <" + str(name) + ">");
    }
    total += part.count;
    // The running sum needs its own check: two <r 40000> tags each pass the length limit, but
    // together they reach 80000.
    if (total > maxDatagram) return fail("signature packet " + quoted(text) + " exceeds a datagram");
    packet._parts.push_back(std::move(part));
  }
  if (packet._parts.empty()) return std::optional<SignaturePacket>{};
  return std::optional<SignaturePacket>{std::move(packet)};
}

// Appends the parts in tag order. The length is the same on each call, while random, letter and
// digit parts are drawn afresh.
std::vector<uint8_t> SignaturePacket::generate(uint32_t unixSeconds) const {
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<uint8_t> out;
  for (const Part& part : _parts) {
    size_t start = out.size();
    switch (part.tag) {
      case Tag::bytes:
        out.insert(out.end(), part.bytes.begin(), part.bytes.end());
        break;
      case Tag::random:
        out.resize(start + part.count);
        // The span is built after resize(), which may move the storage, and begins at this part's
        // first byte so that earlier parts stay as written.
        obfuscationFill(std::span(out).subspan(start));
        break;
      case Tag::letters:
        // Drawing 0 to 51 covers the 52 letters without running past them.
        for (size_t i = 0; i < part.count; ++i)
          out.push_back(static_cast<uint8_t>(letters[obfuscationBetween(0, 51)]));
        break;
      case Tag::digits:
        for (size_t i = 0; i < part.count; ++i)
          out.push_back(static_cast<uint8_t>('0' + obfuscationBetween(0, 9)));
        break;
      case Tag::timestamp:
        // Most significant byte first: 0x01020304 is written as 01 02 03 04.
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(unixSeconds >> (8 * i)));
        break;
    }
  }
  return out;
}

// Stops at the first failed check. Messages number the parameters from 1, so index 0 is reported
// as h1 or s1.
Result<> Obfuscation::validate() const {
  // Lets a kind keep its own standard value: h2 = 2 passes, while h2 = 2-9 differs from the
  // default, touches 1-4 and fails.
  const Obfuscation defaults;
  for (size_t a = 0; a < header.size(); ++a) {
    // A moved type that still covers 1-4 lets a plain WireGuard message of another kind pass as this one.
    if (header[a] != defaults.header[a] && header[a].overlaps(standardTypes))
      return fail("header range h" + std::to_string(a + 1) + " (" + header[a].toString() +
                  ") includes the standard message types 1-4");
    for (size_t b = a + 1; b < header.size(); ++b) {
      if (header[a].overlaps(header[b]))
        return fail("header ranges h" + std::to_string(a + 1) + " (" + header[a].toString() + ") and h" +
                    std::to_string(b + 1) + " (" + header[b].toString() + ") overlap");
    }
  }
  for (size_t k = 0; k < prefix.size(); ++k) {
    if (prefix[k] + messageSizes[k] > maxDatagram)
      return fail("s" + std::to_string(k + 1) + " = " + std::to_string(prefix[k]) + " is too large");
  }
  // The receiver tells handshake kinds apart by size first; two kinds of one size get misread.
  for (size_t a = 0; a < prefix.size(); ++a) {
    for (size_t b = a + 1; b < prefix.size(); ++b) {
      // With WireGuard's 148-byte initiation and 92-byte response, s1 = 0 and s2 = 56 both give
      // 148 and are refused.
      size_t size = prefix[a] + messageSizes[a];
      if (size == prefix[b] + messageSizes[b])
        return fail("s" + std::to_string(a + 1) + " = " + std::to_string(prefix[a]) + " and s" +
                    std::to_string(b + 1) + " = " + std::to_string(prefix[b]) + " make " + kindNames[a] +
                    " and " + kindNames[b] + " messages the same size (" + std::to_string(size) + " bytes)");
    }
  }
  // makeJunk() draws a length between these bounds, so they must be in order. With junkCount 0
  // nothing is drawn and they are not checked.
  if (junkCount > 0 && junkMin > junkMax)
    return fail("jmin (" + std::to_string(junkMin) + ") is greater than jmax (" + std::to_string(junkMax) +
                ")");
  if (junkCount > 0 && junkMax > maxDatagram)
    return fail("jmax (" + std::to_string(junkMax) + ") exceeds a datagram");
  return {};
}

// The returned message is a view into datagram. A datagram of handshake size whose type value does
// not match falls through to the transport tests, since data packets may have that length too.
std::optional<Classified> classify(const Obfuscation& obfuscation, ByteView datagram) {
  if (datagram.size() < keepaliveSize) return std::nullopt;
  for (MessageKind kind : {MessageKind::initiation, MessageKind::response, MessageKind::cookieReply}) {
    size_t prefix = obfuscation.prefixOf(kind);
    size_t size = messageSizes[static_cast<size_t>(kind)];
    // The size test must come first: it ensures that the type field after the prefix exists before
    // it is read.
    if (datagram.size() == prefix + size &&
        obfuscation.headerOf(kind).contains(readLe32(datagram.data() + prefix)))
      return Classified{kind, datagram.subspan(prefix, size)};
  }
  size_t prefix = obfuscation.prefixOf(MessageKind::transport);
  const HeaderRange& transport = obfuscation.headerOf(MessageKind::transport);
  if (datagram.size() >= prefix + keepaliveSize && transport.contains(readLe32(datagram.data() + prefix)))
    return Classified{MessageKind::transport, datagram.subspan(prefix)};
  // amneziawg-go before 2026-03-31 (all 1.5 and 2.x releases until then) sent keepalives without the S4
  // prefix. With S4 set no prefixed message is this short, so such a keepalive cannot be mistaken.
  if (prefix > 0 && datagram.size() == keepaliveSize && transport.contains(readLe32(datagram.data())))
    return Classified{MessageKind::transport, datagram};
  return std::nullopt;
}

// Expects bounds that passed validate(). It may return fewer than junkCount packets: with junkMin
// 0, a drawn length of 0 is dropped.
std::vector<std::vector<uint8_t>> makeJunk(const Obfuscation& obfuscation) {
  std::vector<std::vector<uint8_t>> junk;
  if (obfuscation.junkMax == 0) return junk;  // nothing to send, rather than empty datagrams
  for (uint32_t i = 0; i < obfuscation.junkCount; ++i) {
    std::vector<uint8_t> packet(obfuscationBetween(obfuscation.junkMin, obfuscation.junkMax));
    obfuscationFill(packet);
    if (!packet.empty()) junk.push_back(std::move(packet));
  }
  return junk;
}

}  // namespace velmo::wg
