/*
 * Turns the raw bytes of one ClientHello into an owned ParsedClientHello, or fails with a single
 * malformed error. The fixed fields are read in wire order first, then the extension block is
 * walked and three extension types are picked out. What is kept gets copied out of the reader's
 * spans, so the result can outlive the input.
 */
#include "lab/reality/client_hello_parser.hpp"

#include "proxycore/tls/constants.hpp"
#include "proxycore/tls/wire.hpp"

namespace velmo::lab::reality {

using proxycore::tls::ByteReader;
namespace extension = proxycore::tls::extension;

Result<ParsedClientHello> parseClientHello(std::span<const uint8_t> message) {
  const auto malformed = [] { return fail("malformed ClientHello"); };
  ParsedClientHello hello;
  hello.message.assign(message.begin(), message.end());
  ByteReader reader(message);
  uint8_t type = 0;
  uint32_t length = 0;
  uint16_t version = 0;
  std::span<const uint8_t> random, sessionId, suites, compression, extensions;
  // Type 1 is a ClientHello. The 24-bit length excludes the 4-byte header, so a length of 512 fits
  // only a message of exactly 516 bytes.
  if (!reader.u8(type) || type != 1 || !reader.u24(length) || length + 4 != message.size() ||
      !reader.u16(version) || !reader.bytes(32, random)) {
    return malformed();
  }
  // The header, version and random take 4 + 2 + 32 = 38 bytes, and one more skips the length byte,
  // so the id starts at offset 39. authorize blanks 32 bytes from there.
  hello.sessionIdOffset = reader.position() + 1;
  if (!reader.vector8(sessionId) || !reader.vector16(suites) || !reader.vector8(compression) ||
      !reader.vector16(extensions) || !reader.empty()) {
    return malformed();
  }
  std::copy(random.begin(), random.end(), hello.random.begin());
  hello.sessionId.assign(sessionId.begin(), sessionId.end());
  ByteReader suiteReader(suites);
  uint16_t suite = 0;
  while (suiteReader.u16(suite)) hello.cipherSuites.push_back(suite);

  ByteReader ext(extensions);
  while (!ext.empty()) {
    uint16_t extensionType = 0;
    std::span<const uint8_t> data;
    // Reading the data here moves ext past it, so an unknown type is skipped.
    if (!ext.u16(extensionType) || !ext.vector16(data)) return malformed();
    ByteReader r(data);
    if (extensionType == extension::serverName) {
      std::span<const uint8_t> list, name;
      uint8_t nameType = 0;
      if (!r.vector16(list)) return malformed();
      ByteReader names(list);
      if (!names.u8(nameType) || !names.vector16(name)) return malformed();
      if (nameType == 0) hello.serverName.assign(name.begin(), name.end());
    } else if (extensionType == extension::supportedVersions) {
      std::span<const uint8_t> list;
      if (!r.vector8(list)) return malformed();
      ByteReader versions(list);
      // Once kTls13 is seen the flag stays set, whatever versions follow.
      uint16_t v = 0;
      while (versions.u16(v)) hello.offersTls13 |= v == proxycore::tls::kTls13;
    } else if (extensionType == extension::keyShare) {
      std::span<const uint8_t> list;
      if (!r.vector16(list)) return malformed();
      ByteReader shares(list);
      while (!shares.empty()) {
        // Shares keep the client's order and any group or size; clientX25519 does the filtering.
        ClientKeyShare share;
        std::span<const uint8_t> shareData;
        if (!shares.u16(share.group) || !shares.vector16(shareData)) return malformed();
        share.data.assign(shareData.begin(), shareData.end());
        hello.keyShares.push_back(std::move(share));
      }
    }
  }
  return hello;
}

}  // namespace velmo::lab::reality
