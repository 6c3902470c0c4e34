/*
 * Rebuilds handshake messages from record contents and parses the server's messages into structs
 * that own their data. HandshakeAssembler collects bytes through append and hands out whole
 * messages through next, header included, while the parsers expect the body without those four
 * bytes. They check structure: truncation, trailing bytes and, in the extension blocks they walk,
 * duplicates. Whether the values suit the hello that was sent is left to the caller, who gets the
 * list of extension types for that purpose.
 */
#include "proxycore/tls/handshake_messages.hpp"

#include <algorithm>

#include "proxycore/tls/wire.hpp"

namespace velmo::proxycore::tls {
namespace {

// SHA-256("HelloRetryRequest"): the random of a ServerHello that is really a HelloRetryRequest.
constexpr std::array<uint8_t, 32> kHelloRetryRandom{
    0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c, 0x02, 0x1e, 0x65, 0xb8, 0x91,
    0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb, 0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c};

std::unexpected<Error> malformed(const char* what) { return fail(std::string("malformed ") + what); }

// The readers hand out views into the input, so whatever a result keeps is copied and may outlive
// the message.
std::vector<uint8_t> copy(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Calls onExtension(type, data) for each extension of a block; fails on truncation or duplicates.
template <typename OnExtension>
Result<std::vector<uint16_t>> forEachExtension(std::span<const uint8_t> block, const char* message,
                                               OnExtension&& onExtension) {
  // Returns the types in wire order, including those the callback ignores, so a caller can look
  // for extensions that were never offered.
  ByteReader reader(block);
  std::vector<uint16_t> types;
  while (!reader.empty()) {
    uint16_t type = 0;
    std::span<const uint8_t> data;
    if (!reader.u16(type) || !reader.vector16(data)) return malformed(message);
    // A linear search is enough for the handful of extensions expected. It runs before the
    // callback, so a repeat cannot overwrite a value already parsed.
    if (std::find(types.begin(), types.end(), type) != types.end()) {
      return fail(std::string(message) + " repeats extension " + std::to_string(type));
    }
    types.push_back(type);
    // The callback returns false for a bad payload, and the walk stops there with the message's
    // name in the error.
    if (!onExtension(type, data)) return malformed(message);
  }
  return types;
}

}  // namespace

Result<ServerHello> parseServerHello(std::span<const uint8_t> body) {
  ByteReader reader(body);
  ServerHello hello;
  uint16_t legacyVersion = 0;
  std::span<const uint8_t> random, sessionId, extensions;
  // The reads depend on their order, and || stops at the first one that fails. The legacy version
  // is consumed but not kept.
  if (!reader.u16(legacyVersion) || !reader.bytes(32, random) || !reader.vector8(sessionId) ||
      !reader.u16(hello.cipherSuite) || !reader.u8(hello.compressionMethod)) {
    return malformed("ServerHello");
  }
  std::copy(random.begin(), random.end(), hello.random.begin());
  hello.sessionId = copy(sessionId);
  // Must be known before the extensions are walked, because key_share has a different layout in a
  // HelloRetryRequest.
  hello.isHelloRetryRequest = hello.random == kHelloRetryRandom;
  if (reader.empty()) return hello;  // a TLS 1.2-or-older ServerHello may have no extensions at all
  if (!reader.vector16(extensions) || !reader.empty()) return malformed("ServerHello");

  auto types = forEachExtension(extensions, "ServerHello", [&](uint16_t type, std::span<const uint8_t> data) {
    ByteReader r(data);
    if (type == extension::supportedVersions) {
      uint16_t version = 0;
      if (!r.u16(version) || !r.empty()) return false;
      hello.selectedVersion = version;
    } else if (type == extension::keyShare) {
      uint16_t group = 0;
      if (!r.u16(group)) return false;
      hello.keyShareGroup = group;
      // A retry request names just the group it wants: two bytes, no share. A normal ServerHello
      // goes on with a length-prefixed share.
      if (hello.isHelloRetryRequest) return r.empty();
      std::span<const uint8_t> share;
      if (!r.vector16(share) || !r.empty()) return false;
      hello.keyShareData = copy(share);
    } else if (type == extension::cookie) {
      std::span<const uint8_t> cookie;
      if (!r.vector16(cookie) || !r.empty() || cookie.empty()) return false;
      hello.cookie = copy(cookie);
    }
    // Other types pass here without being parsed, but still end up in extensionTypes.
    return true;
  });
  if (!types) return fail(types.error());
  hello.extensionTypes = std::move(*types);
  return hello;
}

Result<EncryptedExtensions> parseEncryptedExtensions(std::span<const uint8_t> body) {
  ByteReader reader(body);
  std::span<const uint8_t> extensions;
  if (!reader.vector16(extensions) || !reader.empty()) return malformed("EncryptedExtensions");
  EncryptedExtensions result;
  auto types =
      forEachExtension(extensions, "EncryptedExtensions", [&](uint16_t type, std::span<const uint8_t> data) {
        if (type == extension::alpn) {
          ByteReader r(data);
          std::span<const uint8_t> list, protocol;
          if (!r.vector16(list) || !r.empty()) return false;
          ByteReader names(list);
          // The server must choose exactly one protocol, so a second name or an empty one is
          // malformed. Payload 00 03 02 68 32 yields "h2".
          if (!names.vector8(protocol) || !names.empty() || protocol.empty()) return false;
          result.alpn.assign(protocol.begin(), protocol.end());
        } else if (type == extension::applicationSettings) {
          result.applicationSettings = true;
        }
        return true;
      });
  if (!types) return fail(types.error());
  result.extensionTypes = std::move(*types);
  return result;
}

// An empty list parses successfully with no certificates, so the caller has to check before using
// the leaf. The order of the message is kept.
Result<CertificateMessage> parseCertificate(std::span<const uint8_t> body) {
  ByteReader reader(body);
  std::span<const uint8_t> context, list;
  if (!reader.vector8(context) || !reader.vector24(list) || !reader.empty()) return malformed("Certificate");
  CertificateMessage message;
  message.requestContext = copy(context);
  ByteReader entries(list);
  while (!entries.empty()) {
    std::span<const uint8_t> certificate, extensions;
    // The extensions of an entry have to be read to reach the next one, but they are not kept.
    if (!entries.vector24(certificate) || !entries.vector16(extensions) || certificate.empty()) {
      return malformed("Certificate");
    }
    message.certificates.push_back(copy(certificate));
  }
  return message;
}

Result<CertificateVerify> parseCertificateVerify(std::span<const uint8_t> body) {
  ByteReader reader(body);
  CertificateVerify verify;
  std::span<const uint8_t> signature;
  if (!reader.u16(verify.scheme) || !reader.vector16(signature) || !reader.empty() || signature.empty()) {
    return malformed("CertificateVerify");
  }
  verify.signature = copy(signature);
  return verify;
}

Result<CertificateRequest> parseCertificateRequest(std::span<const uint8_t> body) {
  ByteReader reader(body);
  std::span<const uint8_t> context, extensions;
  if (!reader.vector8(context) || !reader.vector16(extensions) || !reader.empty()) {
    return malformed("CertificateRequest");
  }
  // The walk serves to reject truncated or repeated extensions; their contents are not used, and
  // the result keeps just the context.
  auto types = forEachExtension(extensions, "CertificateRequest",
                                [](uint16_t, std::span<const uint8_t>) { return true; });
  if (!types) return fail(types.error());
  return CertificateRequest{copy(context)};
}

// True means the peer asks for a key update in return, false that it only changed its own keys.
// Any other byte or length is malformed.
Result<bool> parseKeyUpdate(std::span<const uint8_t> body) {
  if (body.size() != 1 || body[0] > 1) return malformed("KeyUpdate");
  return body[0] == 1;
}

// Adds one record's content, which may hold part of a message or several. TLS forbids empty
// handshake records, hence the error.
Result<> HandshakeAssembler::append(std::span<const uint8_t> recordContent) {
  if (recordContent.empty()) return fail("empty handshake record");
  _buffer.insert(_buffer.end(), recordContent.begin(), recordContent.end());
  // Tests the announced length of the message at the front as soon as its header is there, so an
  // oversized one fails before its body is collected. Drain next() after each append so that the
  // front is the message still being received.
  if (_buffer.size() >= 4) {
    // A 24-bit big-endian length that excludes the four header bytes: 00 01 2c means 300.
    const size_t length = (size_t{_buffer[1]} << 16) | (size_t{_buffer[2]} << 8) | _buffer[3];
    if (length > kMaxMessageSize) {
      return fail("handshake message of " + std::to_string(length) + " bytes is larger than allowed");
    }
  }
  return {};
}

std::optional<HandshakeMessage> HandshakeAssembler::next() {
  if (_buffer.size() < 4) return std::nullopt;
  const size_t length = (size_t{_buffer[1]} << 16) | (size_t{_buffer[2]} << 8) | _buffer[3];
  // An incomplete message stays buffered for a later append. With length 300 and 310 bytes held,
  // 304 are taken and 6 remain as the start of the next message.
  if (_buffer.size() < 4 + length) return std::nullopt;
  HandshakeMessage message{
      static_cast<HandshakeType>(_buffer[0]),
      std::vector<uint8_t>(_buffer.begin(), _buffer.begin() + 4 + static_cast<long>(length))};
  _buffer.erase(_buffer.begin(), _buffer.begin() + 4 + static_cast<long>(length));
  // Swapping with a temporary releases the capacity, which clear() or erase() would retain.
  if (_buffer.empty()) std::vector<uint8_t>().swap(_buffer);  // the certificate's room, not kept
  return message;
}

}  // namespace velmo::proxycore::tls
