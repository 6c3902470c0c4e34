#pragma once
// The ClientHello of a browser fingerprint. Only "chrome" exists: the layout of current Chrome (131 and
// later: X25519MLKEM768 first, extension order shuffled per connection, GREASE in five places, GREASE ECH).
// Everything random about one hello is drawn once into HelloShape, so a second ClientHello after a
// HelloRetryRequest differs only in its key shares and cookie, as Chrome's does.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "proxycore/tls/key_share.hpp"

namespace velmo::proxycore::tls {

enum class Fingerprint { chrome };

// "chrome", or empty for the default (chrome). Names of other browsers and uTLS's "unsafe"/"hellogolang"
// are refused with an error naming the supported set.
[[nodiscard]] Result<Fingerprint> parseFingerprint(std::string_view name);

// The groups of supported_groups and the shares of the first hello, in Chrome's order.
[[nodiscard]] std::span<const uint16_t> fingerprintGroups(Fingerprint fingerprint);
[[nodiscard]] std::span<const uint16_t> fingerprintKeyShareGroups(Fingerprint fingerprint);
[[nodiscard]] std::span<const uint16_t> fingerprintSignatureSchemes(Fingerprint fingerprint);
[[nodiscard]] std::span<const uint16_t> fingerprintCipherSuites(Fingerprint fingerprint);  // without GREASE

struct HelloShape {
  std::array<uint8_t, 32> random{};
  std::array<uint8_t, 32> sessionId{};
  uint16_t greaseCipher = 0, greaseGroup = 0, greaseVersion = 0, greaseFirstExtension = 0,
           greaseLastExtension = 0;
  std::vector<uint16_t> extensionOrder;  // the shuffled middle extensions, by type
  uint16_t echAead = 0;
  uint8_t echConfigId = 0;
  std::array<uint8_t, 32> echEnc{};
  std::vector<uint8_t> echPayload;

  [[nodiscard]] static Result<HelloShape> draw(Fingerprint fingerprint);
};

struct ClientHelloContent {
  std::string serverName;  // no server_name extension when empty or an IP address
  std::vector<std::string> alpn;
  std::vector<const KeyShare*> keyShares;
  bool greaseKeyShare = true;  // the first hello carries a one-byte GREASE share; a retried one does not
  std::vector<uint8_t> cookie;
};

struct EncodedClientHello {
  std::vector<uint8_t> message;  // the whole handshake message, type and length included
  size_t sessionIdOffset = 0;    // where the 32 session-id bytes sit in `message`
};

[[nodiscard]] EncodedClientHello encodeClientHello(Fingerprint fingerprint, const HelloShape& shape,
                                                   const ClientHelloContent& content);

// True for a textual IPv4 or IPv6 address, which TLS never sends as a server name.
[[nodiscard]] bool isIpLiteral(std::string_view host);

}  // namespace velmo::proxycore::tls
