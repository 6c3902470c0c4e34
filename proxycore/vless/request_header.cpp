/*
 * Encodes and decodes the headers that open a VLESS connection in each direction. The decoders
 * work on whatever has arrived so far: they return a header or its size when it is complete,
 * nothing while bytes are missing, and an error when it cannot be valid. They keep no state, so a
 * caller holds on to the bytes, retries from the start with more, and uses the returned size to
 * find where the payload begins. The flow travels in a small protobuf message inside the request.
 */
#include "proxycore/vless/request_header.hpp"

#include <algorithm>

#include "proxycore/vless/byte_cursor.hpp"

namespace velmo::proxycore::vless {
namespace {

constexpr uint8_t kVersion = 0;

// Addons is a protobuf message: field 1 Flow (string), field 2 Seed (bytes, unused).
std::vector<uint8_t> encodeAddons(std::string_view flow) {
  std::vector<uint8_t> out;
  out.reserve(2 + flow.size());
  // The key byte is field 1 shifted left by three, plus wire type 2 for a length-delimited value:
  // 8 + 2 = 0x0A.
  out.push_back(0x0A);
  // One byte is a complete varint only up to 127; the single caller passes kVisionFlow.
  out.push_back(static_cast<uint8_t>(flow.size()));
  out.insert(out.end(), flow.begin(), flow.end());
  return out;
}

// Each byte adds seven bits, lowest first, and a clear top bit ends the number: AC 02 gives 44 +
// (2 << 7) = 300. Running out of input and going past ten bytes both return nullopt.
std::optional<uint64_t> readVarint(ByteCursor& cursor) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const auto byte = cursor.u8();
    if (!byte) return std::nullopt;
    value |= static_cast<uint64_t>(*byte & 0x7F) << shift;
    if ((*byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// Reads Flow and skips any other field, as a protobuf decoder would.
Result<std::string> decodeAddons(std::span<const uint8_t> bytes) {
  ByteCursor cursor(bytes);
  std::string flow;
  while (cursor.remaining() > 0) {
    const auto key = readVarint(cursor);
    if (!key) return fail("bad request addons: truncated field key");
    // The low three bits of the key are the wire type and the rest is the field number, so 0x12
    // means field 2 with wire type 2.
    const uint64_t field = *key >> 3;
    switch (*key & 7) {
      case 0:
        if (!readVarint(cursor)) return fail("bad request addons: truncated varint");
        break;
      case 1:
        if (!cursor.take(8)) return fail("bad request addons: truncated fixed64");
        break;
      case 5:
        if (!cursor.take(4)) return fail("bad request addons: truncated fixed32");
        break;
      case 2: {
        const auto length = readVarint(cursor);
        // The 64-bit length is compared before it is narrowed to size_t, which also guarantees
        // that the take below succeeds.
        if (!length || *length > cursor.remaining()) return fail("bad request addons: truncated field");
        const auto value = cursor.take(static_cast<size_t>(*length));
        // If the field appears more than once the last one wins; without it the flow stays empty.
        if (field == 1) flow.assign(value->begin(), value->end());
        break;
      }
      // The remaining wire types give no length to skip by, so parsing cannot go on past them.
      default:
        return fail("bad request addons: wire type " + std::to_string(*key & 7));
    }
  }
  return flow;
}

}  // namespace

Result<std::vector<uint8_t>> encodeRequestHeader(const RequestHeader& header) {
  // Reserved up front: GCC 12's -Warray-bounds misreads an insert after a one-element initialiser.
  std::vector<uint8_t> out;
  out.reserve(64);
  out.push_back(kVersion);
  out.insert(out.end(), header.user.bytes().begin(), header.user.bytes().end());
  // Only this flow is put on the wire; with any other value the addons are empty and their length
  // is 0.
  if (header.flow == kVisionFlow) {
    const auto addons = encodeAddons(header.flow);
    out.push_back(static_cast<uint8_t>(addons.size()));
    out.insert(out.end(), addons.begin(), addons.end());
  } else {
    out.push_back(0);
  }
  out.push_back(static_cast<uint8_t>(header.command));
  // A mux request names no destination here, as the frames inside it carry their own.
  if (header.command != Command::mux) {
    if (!header.destination) return fail("VLESS TCP and UDP requests need a destination");
    if (auto appended = appendDestination(out, *header.destination); !appended) return fail(appended.error());
  }
  return out;
}

Result<std::optional<DecodedRequest>> decodeRequestHeader(std::span<const uint8_t> bytes) {
  ByteCursor cursor(bytes);
  const auto version = cursor.u8();
  if (!version) return std::nullopt;
  // Checked as soon as one byte is there, so a stream of another protocol is refused without
  // waiting for a full header.
  if (*version != kVersion) return fail("invalid request version " + std::to_string(*version));
  const auto id = cursor.take(16);
  const auto addonsLength = cursor.u8();
  if (!id || !addonsLength) return std::nullopt;
  const auto addons = cursor.take(*addonsLength);
  const auto command = cursor.u8();
  // From here on the fixed part is complete; only the destination can still be cut short.
  if (!addons || !command) return std::nullopt;

  DecodedRequest decoded;
  std::array<uint8_t, 16> user{};
  std::ranges::copy(*id, user.begin());
  decoded.header.user = UserId(user);
  auto flow = decodeAddons(*addons);
  if (!flow) return fail(flow.error());
  decoded.header.flow = std::move(*flow);

  switch (*command) {
    case static_cast<uint8_t>(Command::tcp):
    case static_cast<uint8_t>(Command::udp): {
      decoded.header.command = static_cast<Command>(*command);
      auto destination = readDestination(cursor);
      if (!destination) return fail(destination.error().wrap("invalid request"));
      // The address has not fully arrived, so everything decoded so far is dropped and built again
      // on the next call.
      if (!*destination) return std::nullopt;
      decoded.header.destination = std::move(**destination);
      break;
    }
    case static_cast<uint8_t>(Command::mux):
      decoded.header.command = Command::mux;
      break;
    default:
      return fail("invalid request: unsupported command " + std::to_string(*command));
  }
  // Counts the header alone, so payload bytes behind it are left to the caller. A mux request with
  // empty addons takes 1 + 16 + 1 + 1 = 19 bytes.
  decoded.size = cursor.offset();
  return decoded;
}

std::vector<uint8_t> encodeResponseHeader() { return {kVersion, 0}; }

Result<std::optional<size_t>> decodeResponseHeader(std::span<const uint8_t> bytes) {
  ByteCursor cursor(bytes);
  const auto version = cursor.u8();
  if (!version) return std::nullopt;
  if (*version != kVersion) return fail("unexpected VLESS response version " + std::to_string(*version));
  const auto addonsLength = cursor.u8();
  // The content of the addons is skipped unread, but must have arrived in full: 00 03 and three
  // more bytes give a size of 5.
  if (!addonsLength || !cursor.take(*addonsLength)) return std::nullopt;
  return cursor.offset();
}

}  // namespace velmo::proxycore::vless
