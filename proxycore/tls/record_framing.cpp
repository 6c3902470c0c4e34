/*
 * Writes the headers of outgoing handshake messages and plaintext records. Nothing is split here,
 * so the caller must keep content within one record's limit.
 */
#include "proxycore/tls/record_framing.hpp"

#include "proxycore/tls/wire.hpp"

namespace velmo::proxycore::tls {

std::vector<uint8_t> encodeHandshakeMessage(HandshakeType type, std::span<const uint8_t> body) {
  ByteWriter w;
  w.u8(static_cast<uint8_t>(type));
  w.block24([&] { w.bytes(body); });
  return std::move(w.data());
}

void appendPlaintextRecord(std::vector<uint8_t>& out, ContentType type, uint16_t version,
                           std::span<const uint8_t> content) {
  // Two-byte fields go high byte first: 300 bytes of content give the length 01 2C.
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(static_cast<uint8_t>(version >> 8));
  out.push_back(static_cast<uint8_t>(version));
  out.push_back(static_cast<uint8_t>(content.size() >> 8));
  out.push_back(static_cast<uint8_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
}

}  // namespace velmo::proxycore::tls
