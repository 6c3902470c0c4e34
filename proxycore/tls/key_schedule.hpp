/*
 * Turns the key agreement result and two transcript hashes into the traffic secrets of both sides,
 * then expands any such secret into record keys, Finished data or its successor. A caller derives
 * the handshake secrets first, uses them while the handshake runs, and derives the application
 * secrets once the server Finished is in the transcript. Transcript hashing stays with the caller,
 * which passes in finished digests.
 */
#pragma once
// The TLS 1.3 key schedule (RFC 8446 section 7): secrets, traffic keys, Finished and key updates.

#include <cstdint>
#include <span>
#include <string_view>

#include "proxycore/crypto/secret.hpp"
#include "proxycore/tls/cipher_suite.hpp"

namespace velmo::proxycore::tls {

// `md` sets the HKDF hash and `length` the number of bytes returned; `context` may be empty, as it
// is for keys and IVs.
[[nodiscard]] SecretBytes hkdfExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret,
                                          std::string_view label, std::span<const uint8_t> context,
                                          size_t length);

struct TrafficKeys {
  SecretBytes key;
  SecretBytes iv;  // 12 bytes
};

class KeySchedule {
 public:
  // Keeps a reference to the suite, not a copy, so the suite must outlive this object.
  explicit KeySchedule(const CipherSuite& suite) : _suite(suite) {}

  // From the (EC)DHE or hybrid shared secret and the hash of ClientHello..ServerHello.
  void deriveHandshakeSecrets(std::span<const uint8_t> sharedSecret, std::span<const uint8_t> helloHash);
  // From the hash of ClientHello..server Finished.
  void deriveApplicationSecrets(std::span<const uint8_t> serverFinishedHash);

  [[nodiscard]] const SecretBytes& clientHandshakeSecret() const { return _clientHandshake; }
  [[nodiscard]] const SecretBytes& serverHandshakeSecret() const { return _serverHandshake; }
  [[nodiscard]] const SecretBytes& clientApplicationSecret() const { return _clientApplication; }
  [[nodiscard]] const SecretBytes& serverApplicationSecret() const { return _serverApplication; }

  [[nodiscard]] TrafficKeys trafficKeys(std::span<const uint8_t> trafficSecret) const;
  [[nodiscard]] SecretBytes finishedVerifyData(std::span<const uint8_t> trafficSecret,
                                               std::span<const uint8_t> transcriptHash) const;
  [[nodiscard]] SecretBytes nextTrafficSecret(std::span<const uint8_t> trafficSecret) const;

 private:
  [[nodiscard]] SecretBytes deriveSecret(std::span<const uint8_t> secret, std::string_view label,
                                         std::span<const uint8_t> transcriptHash) const;
  [[nodiscard]] SecretBytes emptyHash() const;

  const CipherSuite& _suite;
  // Kept between the two derivation steps, because the application secrets are chained from it.
  SecretBytes _handshakeSecret;
  SecretBytes _clientHandshake, _serverHandshake, _clientApplication, _serverApplication;
};

}  // namespace velmo::proxycore::tls
