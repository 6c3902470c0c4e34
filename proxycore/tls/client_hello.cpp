/*
 * Builds a TLS ClientHello in two stages. HelloShape::draw first fixes the random parts: nonce,
 * session id, GREASE values, extension order and the fields of the encrypted_client_hello
 * extension. encodeClientHello then serialises that shape with the caller's name, protocols, key
 * shares and cookie, drawing nothing itself, so encoding one shape twice with equal content gives
 * equal bytes. The constant tables below supply the fixed lists, and their order is the order on
 * the wire. A failure of the random source or of key generation is reported by draw, while
 * encoding has no error path.
 */
#include "proxycore/tls/client_hello.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <string>

#include "common/secure_random.hpp"
#include "proxycore/tls/cipher_suite.hpp"
#include "proxycore/tls/wire.hpp"

namespace velmo::proxycore::tls {
namespace {

// Written after the GREASE suite in exactly this order, so moving an entry changes the hello's
// fingerprint as well as the stated preference.
constexpr std::array<uint16_t, 15> kChromeCipherSuites{
    kAes128GcmSha256, kAes256GcmSha384, kChaCha20Poly1305Sha256,
    0xc02b,           0xc02f,           0xc02c,
    0xc030,           0xcca9,           0xcca8,
    0xc013,           0xc014,           0x009c,
    0x009d,           0x002f,           0x0035};
constexpr std::array<uint16_t, 4> kChromeGroups{group::x25519MlKem768, group::x25519, group::secp256r1,
                                                group::secp384r1};
// An ordered subset of kChromeGroups, as TLS 1.3 requires of key shares. encodeClientHello writes
// whatever content.keyShares holds, so the caller has to generate its shares from this list.
constexpr std::array<uint16_t, 2> kChromeKeyShares{group::x25519MlKem768, group::x25519};
constexpr std::array<uint16_t, 8> kChromeSignatureSchemes{
    signature::ecdsaSecp256r1Sha256, signature::rsaPssRsaeSha256, signature::rsaPkcs1Sha256,
    signature::ecdsaSecp384r1Sha384, signature::rsaPssRsaeSha384, signature::rsaPkcs1Sha384,
    signature::rsaPssRsaeSha512,     signature::rsaPkcs1Sha512};
// Every extension between the two GREASE ones; Chrome permutes these on each connection.
constexpr std::array<uint16_t, 16> kChromeShuffledExtensions{extension::serverName,
                                                             extension::extendedMasterSecret,
                                                             extension::renegotiationInfo,
                                                             extension::supportedGroups,
                                                             extension::ecPointFormats,
                                                             extension::sessionTicket,
                                                             extension::alpn,
                                                             extension::statusRequest,
                                                             extension::signatureAlgorithms,
                                                             extension::signedCertificateTimestamp,
                                                             extension::keyShare,
                                                             extension::pskKeyExchangeModes,
                                                             extension::supportedVersions,
                                                             extension::compressCertificate,
                                                             extension::applicationSettings,
                                                             extension::encryptedClientHello};

constexpr uint8_t kCompressionBrotli = 2;
// Sizes before the 16 bytes that draw adds, so the payloads sent are 144, 176, 208 or 240 bytes
// long.
constexpr std::array<size_t, 4> kEchPayloadSizes{128, 160, 192, 224};

// A view, not a copy: the text must outlive the span.
std::span<const uint8_t> textBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// RFC 8701 values: 0x?A?A with both bytes equal.
uint16_t greaseValue(uint8_t randomByte) {
  // Only the low four bits count, giving sixteen possible values: 0x3c leaves 0xc, which becomes
  // 0xc000 | 0x0a00 | 0xc0 | 0x0a = 0xcaca.
  const uint16_t nibble = randomByte & 0x0f;
  return static_cast<uint16_t>((nibble << 12) | 0x0a00 | (nibble << 4) | 0x0a);
}

// The body lambda writes the payload inside the length-prefixed block, so no caller computes a
// length. An empty lambda yields an extension of length zero.
void writeExtension(ByteWriter& w, uint16_t type, auto&& body) {
  w.u16(type);
  w.block16(body);
}

}  // namespace

Result<Fingerprint> parseFingerprint(std::string_view name) {
  if (name.empty() || name == "chrome") return Fingerprint::chrome;
  return fail("TLS fingerprint \"" + std::string(name) + "\" is not supported (supported: chrome)");
}

// The argument is unnamed because the enum has a single value; a second fingerprint would need a
// real selection in these four functions. The spans view constants with static storage, so callers
// may keep them.
std::span<const uint16_t> fingerprintGroups(Fingerprint) { return kChromeGroups; }
std::span<const uint16_t> fingerprintKeyShareGroups(Fingerprint) { return kChromeKeyShares; }
std::span<const uint16_t> fingerprintSignatureSchemes(Fingerprint) { return kChromeSignatureSchemes; }
std::span<const uint16_t> fingerprintCipherSuites(Fingerprint) { return kChromeCipherSuites; }

Result<HelloShape> HelloShape::draw(Fingerprint) {
  HelloShape shape;
  // One draw covers all the fixed-size needs: 64 bytes for random and session id, 5 for GREASE, 4
  // for the ECH choices and 16 * 4 for the shuffle, 137 in total. The pointer r walks through it,
  // so a new field must enlarge this sum and advance r to match.
  std::array<uint8_t, 64 + 5 + 4 + kChromeShuffledExtensions.size() * 4> random{};
  if (auto drawn = secureRandom(random); !drawn) return fail(drawn.error().wrap("ClientHello randomness"));
  const uint8_t* r = random.data();
  std::copy_n(r, 32, shape.random.begin());
  std::copy_n(r + 32, 32, shape.sessionId.begin());
  r += 64;
  shape.greaseCipher = greaseValue(r[0]);
  shape.greaseGroup = greaseValue(r[1]);
  shape.greaseVersion = greaseValue(r[2]);
  shape.greaseFirstExtension = greaseValue(r[3]);
  shape.greaseLastExtension = greaseValue(r[4]);
  // A hello may not carry the same extension type twice. Flipping one bit in both bytes keeps the
  // GREASE pattern: if both were 0x3a3a, the last becomes 0x2a2a.
  if (shape.greaseLastExtension == shape.greaseFirstExtension) shape.greaseLastExtension ^= 0x1010;
  r += 5;
  shape.echAead = (r[0] & 1) ? 0x0003 : 0x0001;
  shape.echConfigId = r[1];
  // 256 is a multiple of 4, so the four sizes are equally likely. A byte of 6 picks index 2, hence
  // 192 + 16 = 208.
  const size_t payloadSize = kEchPayloadSizes[r[2] % kEchPayloadSizes.size()] + 16;
  r += 4;
  // A real X25519 public key, as Chrome's GREASE ECH carries: its canonical encoding always has the top
  // bit of the last byte clear, where random bytes would set it in half the hellos.
  auto echKey = KeyShare::generate(group::x25519);
  if (!echKey) return fail(echKey.error().wrap("GREASE ECH key"));
  // Just the public half goes into the shape; the key itself is a local that ends with this
  // function.
  std::copy_n(echKey->publicBytes().begin(), 32, shape.echEnc.begin());

  // Fisher-Yates with 32-bit random draws; the modulo bias over at most 16 items is negligible here.
  shape.extensionOrder.assign(kChromeShuffledExtensions.begin(), kChromeShuffledExtensions.end());
  // Runs i from 15 down to 1, using 15 * 4 = 60 of the 64 bytes set aside. With i = 15 and a draw
  // of 35, 35 % 16 = 3 swaps entries 15 and 3; an entry may also stay in place.
  for (size_t i = shape.extensionOrder.size() - 1; i > 0; --i) {
    const uint32_t draw = (uint32_t{r[0]} << 24) | (uint32_t{r[1]} << 16) | (uint32_t{r[2]} << 8) | r[3];
    r += 4;
    std::swap(shape.extensionOrder[i], shape.extensionOrder[draw % (i + 1)]);
  }
  shape.echPayload.resize(payloadSize);
  // Drawn separately because its length is known only after the first draw.
  if (auto drawn = secureRandom(shape.echPayload); !drawn) return fail(drawn.error().wrap("GREASE ECH"));
  return shape;
}

// The error_code overload reports a parse failure without throwing. An empty string does not parse
// either, so it counts as no address.
bool isIpLiteral(std::string_view host) {
  boost::system::error_code error;
  (void)boost::asio::ip::make_address(std::string(host), error);
  return !error;
}

EncodedClientHello encodeClientHello(Fingerprint fingerprint, const HelloShape& shape,
                                     const ClientHelloContent& content) {
  const bool sendServerName = !content.serverName.empty() && !isIpLiteral(content.serverName);
  ByteWriter w;
  EncodedClientHello out;
  w.u8(static_cast<uint8_t>(HandshakeType::clientHello));
  w.block24([&] {
    // The legacy version field stays at TLS 1.2 as TLS 1.3 demands; the versions really offered
    // are in supported_versions.
    w.u16(kTls12);
    w.bytes(shape.random);
    w.block8([&] {
      // Taken inside the block, after its length byte and before the id: 1 type + 3 length + 2
      // version + 32 random + 1 length = 39. A sealer can then overwrite the id in place.
      out.sessionIdOffset = w.size();
      w.bytes(shape.sessionId);
    });
    w.block16([&] {
      w.u16(shape.greaseCipher);
      for (uint16_t suite : fingerprintCipherSuites(fingerprint)) w.u16(suite);
    });
    w.block8([&] { w.u8(0); });  // the null compression method only

    w.block16([&] {
      writeExtension(w, shape.greaseFirstExtension, [] {});
      // The order comes from the shape, and a type with nothing to say is left out without
      // disturbing the others.
      for (uint16_t type : shape.extensionOrder) {
        switch (type) {
          case extension::serverName:
            // This break leaves the switch, not the loop, so the whole extension is omitted
            // instead of being sent empty.
            if (!sendServerName) break;
            writeExtension(w, type, [&] {
              w.block16([&] {
                w.u8(0);  // host_name
                w.block16([&] { w.bytes(textBytes(content.serverName)); });
              });
            });
            break;
          case extension::extendedMasterSecret:
          case extension::sessionTicket:
          case extension::signedCertificateTimestamp:
            writeExtension(w, type, [] {});
            break;
          case extension::renegotiationInfo:
            writeExtension(w, type, [&] { w.u8(0); });
            break;
          case extension::supportedGroups:
            writeExtension(w, type, [&] {
              w.block16([&] {
                w.u16(shape.greaseGroup);
                for (uint16_t g : fingerprintGroups(fingerprint)) w.u16(g);
              });
            });
            break;
          case extension::ecPointFormats:
            writeExtension(w, type, [&] { w.block8([&] { w.u8(0); }); });
            break;
          case extension::alpn:
            // The protocol list may not be empty on the wire, so no protocols means no extension.
            // For "h2" alone the payload is 00 03 02 68 32.
            if (content.alpn.empty()) break;
            writeExtension(w, type, [&] {
              w.block16([&] {
                for (const std::string& protocol : content.alpn)
                  w.block8([&] { w.bytes(textBytes(protocol)); });
              });
            });
            break;
          case extension::statusRequest:
            writeExtension(w, type, [&] {
              w.u8(1);  // OCSP, no responder ids, no extensions
              w.u16(0);
              w.u16(0);
            });
            break;
          case extension::signatureAlgorithms:
            writeExtension(w, type, [&] {
              w.block16([&] {
                for (uint16_t scheme : fingerprintSignatureSchemes(fingerprint)) w.u16(scheme);
              });
            });
            break;
          case extension::keyShare:
            writeExtension(w, type, [&] {
              w.block16([&] {
                // Reuses the GREASE group announced in supported_groups, since a share must belong
                // to a listed group.
                if (content.greaseKeyShare) {
                  w.u16(shape.greaseGroup);
                  w.block16([&] { w.u8(0); });
                }
                // The pointers are borrowed and dereferenced unchecked: they must be non-null and
                // stay alive during this call. Shares go out in the caller's order.
                for (const KeyShare* share : content.keyShares) {
                  w.u16(share->group());
                  w.block16([&] { w.bytes(share->publicBytes()); });
                }
              });
            });
            break;
          case extension::pskKeyExchangeModes:
            writeExtension(w, type, [&] { w.block8([&] { w.u8(1); }); });  // psk_dhe_ke
            break;
          case extension::supportedVersions:
            writeExtension(w, type, [&] {
              w.block8([&] {
                w.u16(shape.greaseVersion);
                w.u16(kTls13);
                w.u16(kTls12);
              });
            });
            break;
          case extension::compressCertificate:
            writeExtension(w, type, [&] { w.block8([&] { w.u16(kCompressionBrotli); }); });
            break;
          case extension::applicationSettings:
            writeExtension(w, type, [&] { w.block16([&] { w.block8([&] { w.bytes(textBytes("h2")); }); }); });
            break;
          case extension::encryptedClientHello:
            // These fields all come from the shape, so a second hello repeats them byte for byte.
            writeExtension(w, type, [&] {
              w.u8(0);        // outer ClientHello
              w.u16(0x0001);  // HKDF-SHA256
              w.u16(shape.echAead);
              w.u8(shape.echConfigId);
              w.block16([&] { w.bytes(shape.echEnc); });
              w.block16([&] { w.bytes(shape.echPayload); });
            });
            break;
          // A type without a case is dropped silently, so adding one to kChromeShuffledExtensions
          // also needs a case here.
          default:
            break;
        }
      }
      // Kept out of the shuffled list, so adding the cookie to a second hello leaves the order of
      // the other extensions untouched.
      if (!content.cookie.empty()) {
        writeExtension(w, extension::cookie, [&] { w.block16([&] { w.bytes(content.cookie); }); });
      }
      // Carries one zero byte, whereas the first GREASE extension is empty.
      writeExtension(w, shape.greaseLastExtension, [&] { w.u8(0); });
    });
  });
  // Takes over the writer's buffer, which is not used again. The session id offset is an index, so
  // the move does not invalidate it.
  out.message = std::move(w.data());
  return out;
}

}  // namespace velmo::proxycore::tls
