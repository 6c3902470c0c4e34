/*
 * Gives names to the numbers that appear on the wire, shared by the code that writes the
 * ClientHello and the code that parses the server's answers. Message, record and alert types are
 * scoped enums over uint8_t, so any received byte can be cast to them. Extensions, groups and
 * signature schemes are plain uint16_t constants in namespaces, so they can be written, compared
 * and switched on without casts, even beside GREASE or unknown values.
 */
#pragma once
// TLS 1.3 code points (RFC 8446 and the registries) that this client speaks or recognises.

#include <cstdint>
#include <string>

namespace velmo::proxycore::tls {

enum class ContentType : uint8_t {
  changeCipherSpec = 20,
  alert = 21,
  handshake = 22,
  applicationData = 23,
};

// First byte of a handshake message. HandshakeAssembler casts it unchecked, so a value may match
// no enumerator and switches must allow for that.
enum class HandshakeType : uint8_t {
  clientHello = 1,
  serverHello = 2,
  newSessionTicket = 4,
  endOfEarlyData = 5,
  encryptedExtensions = 8,
  certificate = 11,
  certificateRequest = 13,
  certificateVerify = 15,
  finished = 20,
  keyUpdate = 24,
  compressedCertificate = 25,
  // Never sent by a peer: TLS 1.3 uses it for the synthetic message that replaces the first
  // ClientHello in the transcript after a HelloRetryRequest.
  messageHash = 254,
};

// A new entry also needs a case in alertName, or it is shown as a bare number.
enum class AlertDescription : uint8_t {
  closeNotify = 0,
  unexpectedMessage = 10,
  badRecordMac = 20,
  recordOverflow = 22,
  handshakeFailure = 40,
  badCertificate = 42,
  unsupportedCertificate = 43,
  certificateRevoked = 44,
  certificateExpired = 45,
  certificateUnknown = 46,
  illegalParameter = 47,
  unknownCa = 48,
  accessDenied = 49,
  decodeError = 50,
  decryptError = 51,
  protocolVersion = 70,
  insufficientSecurity = 71,
  internalError = 80,
  userCanceled = 90,
  missingExtension = 109,
  unsupportedExtension = 110,
  unrecognizedName = 112,
  badCertificateStatusResponse = 113,
  unknownPskIdentity = 115,
  certificateRequired = 116,
  noApplicationProtocol = 120,
};

[[nodiscard]] std::string alertName(uint8_t description);

namespace extension {
inline constexpr uint16_t serverName = 0;
inline constexpr uint16_t statusRequest = 5;
inline constexpr uint16_t supportedGroups = 10;
inline constexpr uint16_t ecPointFormats = 11;
inline constexpr uint16_t signatureAlgorithms = 13;
inline constexpr uint16_t alpn = 16;
inline constexpr uint16_t signedCertificateTimestamp = 18;
inline constexpr uint16_t extendedMasterSecret = 23;
inline constexpr uint16_t compressCertificate = 27;
inline constexpr uint16_t sessionTicket = 35;
// Neither this nor earlyData is written by encodeClientHello.
inline constexpr uint16_t preSharedKey = 41;
inline constexpr uint16_t earlyData = 42;
inline constexpr uint16_t supportedVersions = 43;
inline constexpr uint16_t cookie = 44;
inline constexpr uint16_t pskKeyExchangeModes = 45;
inline constexpr uint16_t keyShare = 51;
inline constexpr uint16_t applicationSettings = 17613;  // ALPS, the code point Chrome uses since 2025
inline constexpr uint16_t encryptedClientHello = 0xfe0d;
inline constexpr uint16_t renegotiationInfo = 0xff01;
}  // namespace extension

namespace group {
inline constexpr uint16_t secp256r1 = 0x0017;
inline constexpr uint16_t secp384r1 = 0x0018;
inline constexpr uint16_t x25519 = 0x001d;
inline constexpr uint16_t x25519MlKem768 = 0x11ec;
}  // namespace group

namespace signature {
inline constexpr uint16_t ecdsaSecp256r1Sha256 = 0x0403;
inline constexpr uint16_t ecdsaSecp384r1Sha384 = 0x0503;
inline constexpr uint16_t rsaPssRsaeSha256 = 0x0804;
inline constexpr uint16_t rsaPssRsaeSha384 = 0x0805;
inline constexpr uint16_t rsaPssRsaeSha512 = 0x0806;
// Not in the scheme list that the chrome fingerprint offers.
inline constexpr uint16_t ed25519 = 0x0807;
inline constexpr uint16_t rsaPkcs1Sha256 = 0x0401;
inline constexpr uint16_t rsaPkcs1Sha384 = 0x0501;
inline constexpr uint16_t rsaPkcs1Sha512 = 0x0601;
}  // namespace signature

// Serves both as the legacy version field and as a version offered in supported_versions.
inline constexpr uint16_t kTls12 = 0x0303;
inline constexpr uint16_t kTls13 = 0x0304;

// One byte of content type, two of legacy version, two of length.
inline constexpr size_t kRecordHeaderSize = 5;
// 2^14 bytes, the limit on a record's content before encryption.
inline constexpr size_t kMaxPlaintext = 16384;
// RFC 8446 allows 2^14 + 256 bytes of ciphertext per record.
inline constexpr size_t kMaxCiphertext = kMaxPlaintext + 256;

}  // namespace velmo::proxycore::tls
