/*
 * Builds and parses Mux frames that carry UDP datagrams. The encoders for datagrams share one
 * routine and differ in session, status and whether a global id is present. In the other
 * direction, the reader collects bytes until a frame is complete, checks its lengths, has the
 * metadata parsed and then copies the data. Bytes leave the reader's buffer only together with a
 * whole frame.
 */
#include "proxycore/vless/mux_frame.hpp"

#include <algorithm>

#include "proxycore/vless/byte_cursor.hpp"

namespace velmo::proxycore::vless {
namespace {

Result<std::vector<uint8_t>> encodeFrame(uint16_t session, MuxStatus status, const XudpGlobalId* globalId,
                                         const Destination& destination, std::span<const uint8_t> payload) {
  // The limit is 7526 bytes, so the payload length also fits the 16-bit field written below.
  if (payload.size() > kMaxXudpPayload) {
    return fail("UDP datagram of " + std::to_string(payload.size()) + " bytes is too large for XUDP");
  }
  std::vector<uint8_t> meta;
  appendU16(meta, session);
  meta.push_back(static_cast<uint8_t>(status));
  meta.push_back(kMuxOptionData);
  meta.push_back(static_cast<uint8_t>(MuxNetwork::udp));
  if (auto appended = appendDestination(meta, destination); !appended) return fail(appended.error());
  // The id follows the address directly, which is where parseMeta() looks for it.
  if (globalId) meta.insert(meta.end(), globalId->begin(), globalId->end());

  std::vector<uint8_t> frame;
  frame.reserve(4 + meta.size() + payload.size());
  // The length counts the metadata alone, without its own two bytes.
  appendU16(frame, static_cast<uint16_t>(meta.size()));
  frame.insert(frame.end(), meta.begin(), meta.end());
  appendU16(frame, static_cast<uint16_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// The caller must pass at least four bytes, as next() ensures; the session, status and option are
// read without a check on that ground.
Result<MuxFrame> parseMeta(std::span<const uint8_t> meta) {
  ByteCursor cursor(meta);
  MuxFrame frame;
  frame.session = *cursor.u16();
  const uint8_t status = *cursor.u8();
  frame.option = *cursor.u8();
  if (status < 0x01 || status > 0x04) return fail("bad Mux frame: unknown status " + std::to_string(status));
  frame.status = static_cast<MuxStatus>(status);
  const bool carriesTarget = frame.status == MuxStatus::newSession || frame.status == MuxStatus::keep;
  // Other statuses name no target, so whatever follows in their metadata is ignored. A New or Keep
  // frame may also stop after the option byte and then has neither network nor destination.
  if (!carriesTarget || cursor.remaining() == 0) return frame;

  const uint8_t network = *cursor.u8();
  if (network != 0x01 && network != 0x02) {
    return fail("bad Mux frame: unknown network " + std::to_string(network));
  }
  frame.network = static_cast<MuxNetwork>(network);
  auto destination = readDestination(cursor);
  if (!destination) return fail(destination.error().wrap("bad Mux frame"));
  // The metadata is already complete here, so an address that runs past its end is malformed and
  // not a reason to wait for more bytes.
  if (!*destination) return fail("bad Mux frame: truncated address");
  frame.destination = std::move(**destination);
  // Fewer than eight bytes after the address are ignored and leave the id unset; bytes after the
  // eighth are ignored too.
  if (frame.status == MuxStatus::newSession && cursor.remaining() >= 8) {
    XudpGlobalId id{};
    std::ranges::copy(*cursor.take(8), id.begin());
    frame.globalId = id;
  }
  return frame;
}

}  // namespace

Result<std::vector<uint8_t>> encodeXudpNew(const Destination& destination, const XudpGlobalId& globalId,
                                           std::span<const uint8_t> payload) {
  return encodeFrame(0, MuxStatus::newSession, &globalId, destination, payload);
}

Result<std::vector<uint8_t>> encodeXudpPacket(const Destination& destination,
                                              std::span<const uint8_t> payload) {
  return encodeFrame(0, MuxStatus::keep, nullptr, destination, payload);
}

Result<std::vector<uint8_t>> encodeMuxUdpAnswer(uint16_t session, const Destination& source,
                                                std::span<const uint8_t> payload) {
  return encodeFrame(session, MuxStatus::keep, nullptr, source, payload);
}

std::vector<uint8_t> encodeMuxEnd(uint16_t session, bool error) {
  std::vector<uint8_t> frame;
  // Four bytes of metadata: two of session, one of status, one of option. The data bit is not set,
  // so no data length follows.
  appendU16(frame, 4);
  appendU16(frame, session);
  frame.push_back(static_cast<uint8_t>(MuxStatus::end));
  frame.push_back(error ? kMuxOptionError : 0);
  return frame;
}

// While a frame is incomplete the buffer stays untouched, and the next call parses it again from
// the start. With 12 bytes of metadata and 5 of data, a frame is returned once 2 + 12 + 2 + 5 = 21
// bytes are there.
Result<std::optional<MuxFrame>> MuxFrameReader::next() {
  ByteCursor cursor(_buffer);
  const auto metaLength = cursor.u16();
  if (!metaLength) return std::nullopt;
  // Checked before waiting for the metadata, so an impossible length fails at once instead of
  // asking for more bytes. Errors consume nothing, so calling again meets the same frame.
  if (*metaLength < 4 || *metaLength > kMaxMuxMeta) {
    return fail("bad Mux frame: metadata length " + std::to_string(*metaLength));
  }
  const auto meta = cursor.take(*metaLength);
  if (!meta) return std::nullopt;
  auto frame = parseMeta(*meta);
  if (!frame) return fail(frame.error());
  if (frame->option & kMuxOptionData) {
    const auto dataLength = cursor.u16();
    if (!dataLength) return std::nullopt;
    const auto data = cursor.take(*dataLength);
    if (!data) return std::nullopt;
    frame->data.assign(data->begin(), data->end());
  }
  // Erased last, after the frame has its own copy of the data. Bytes of a following frame move to
  // the front for the next call.
  _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<ptrdiff_t>(cursor.offset()));
  return std::move(*frame);
}

}  // namespace velmo::proxycore::vless
