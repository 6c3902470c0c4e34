/*
 * Computes the TLS 1.3 secrets as a chain of HKDF extract and expand steps, with the suite's hash
 * throughout. deriveHandshakeSecrets must run first, because it stores the handshake secret that
 * deriveApplicationSecrets extends. The remaining methods work on whatever traffic secret the
 * caller hands in and store nothing, so the same code serves both directions and both phases.
 */
#include "proxycore/tls/key_schedule.hpp"

#include <vector>

#include "proxycore/crypto/hkdf.hpp"
#include "proxycore/crypto/openssl_ptr.hpp"
#include "proxycore/tls/wire.hpp"

namespace velmo::proxycore::tls {

// Serialises the label structure that HKDF-Expand takes as its info: output length, prefixed
// label, context. For label "key", length 16 and no context, that is 00 10, then 09 and "tls13
// key", then 00: 13 bytes in all. Both peers must build it byte for byte alike, or their keys
// differ.
SecretBytes hkdfExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                            std::span<const uint8_t> context, size_t length) {
  ByteWriter info;
  info.u16(static_cast<uint16_t>(length));
  info.block8([&] {
    static constexpr std::string_view prefix = "tls13 ";
    info.bytes({reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size()});
    info.bytes({reinterpret_cast<const uint8_t*>(label.data()), label.size()});
  });
  info.block8([&] { info.bytes(context); });
  return hkdfExpand(md, secret, info.data(), length);
}

SecretBytes KeySchedule::emptyHash() const {
  // Sized for the largest digest OpenSSL knows, then cut to the length EVP_Digest reports.
  SecretBytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(nullptr, 0, out.data(), &length, _suite.hash(), nullptr) != 1) openSslFatal("EVP_Digest");
  out.resize(length);
  return out;
}

SecretBytes KeySchedule::deriveSecret(std::span<const uint8_t> secret, std::string_view label,
                                      std::span<const uint8_t> transcriptHash) const {
  return hkdfExpandLabel(_suite.hash(), secret, label, transcriptHash, _suite.hashLength());
}

void KeySchedule::deriveHandshakeSecrets(std::span<const uint8_t> sharedSecret,
                                         std::span<const uint8_t> helloHash) {
  const std::vector<uint8_t> zeros(_suite.hashLength(), 0);
  // No pre-shared key takes part, so both salt and input are zeros of hash length.
  const SecretBytes early = hkdfExtract(_suite.hash(), zeros, zeros);
  const SecretBytes salt = deriveSecret(early, "derived", emptyHash());
  _handshakeSecret = hkdfExtract(_suite.hash(), salt, sharedSecret);
  _clientHandshake = deriveSecret(_handshakeSecret, "c hs traffic", helloHash);
  _serverHandshake = deriveSecret(_handshakeSecret, "s hs traffic", helloHash);
}

void KeySchedule::deriveApplicationSecrets(std::span<const uint8_t> serverFinishedHash) {
  const std::vector<uint8_t> zeros(_suite.hashLength(), 0);
  // Reads the stored handshake secret, so the handshake step must have run before this.
  const SecretBytes salt = deriveSecret(_handshakeSecret, "derived", emptyHash());
  const SecretBytes master = hkdfExtract(_suite.hash(), salt, zeros);
  _clientApplication = deriveSecret(master, "c ap traffic", serverFinishedHash);
  _serverApplication = deriveSecret(master, "s ap traffic", serverFinishedHash);
}

TrafficKeys KeySchedule::trafficKeys(std::span<const uint8_t> trafficSecret) const {
  return {hkdfExpandLabel(_suite.hash(), trafficSecret, "key", {}, _suite.keyLength),
          hkdfExpandLabel(_suite.hash(), trafficSecret, "iv", {}, 12)};
}

// The traffic secret must belong to the side whose Finished is being made or checked, since the
// HMAC key is expanded from it.
SecretBytes KeySchedule::finishedVerifyData(std::span<const uint8_t> trafficSecret,
                                            std::span<const uint8_t> transcriptHash) const {
  const SecretBytes finishedKey =
      hkdfExpandLabel(_suite.hash(), trafficSecret, "finished", {}, _suite.hashLength());
  return hmac(_suite.hash(), finishedKey, transcriptHash);
}

// Returns the successor without storing it: the caller must keep it as input for the following
// update, as the getters go on returning the first application secrets.
SecretBytes KeySchedule::nextTrafficSecret(std::span<const uint8_t> trafficSecret) const {
  return hkdfExpandLabel(_suite.hash(), trafficSecret, "traffic upd", {}, _suite.hashLength());
}

}  // namespace velmo::proxycore::tls
