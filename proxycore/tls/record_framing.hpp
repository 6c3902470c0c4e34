#pragma once
// Framing helpers shared by the client connection's record and handshake halves.

#include <cstdint>
#include <span>
#include <vector>

#include "proxycore/tls/constants.hpp"

namespace velmo::proxycore::tls {

// A handshake message: type, 3-byte length, body.
[[nodiscard]] std::vector<uint8_t> encodeHandshakeMessage(HandshakeType type, std::span<const uint8_t> body);
// Appends an unprotected record.
void appendPlaintextRecord(std::vector<uint8_t>& out, ContentType type, uint16_t version,
                           std::span<const uint8_t> content);

}  // namespace velmo::proxycore::tls
