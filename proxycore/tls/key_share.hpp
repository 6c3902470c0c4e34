#pragma once
// Client key shares: X25519, X25519MLKEM768 (ML-KEM-768 encapsulation key || X25519 public key), and the
// NIST curves a server may ask for in a HelloRetryRequest.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "proxycore/crypto/openssl_ptr.hpp"
#include "proxycore/crypto/secret.hpp"
#include "proxycore/mlkem/mlkem768.hpp"
#include "proxycore/tls/constants.hpp"

namespace velmo::proxycore::tls {

[[nodiscard]] bool isSupportedKeyShareGroup(uint16_t group);

class KeyShare {
 public:
  [[nodiscard]] static Result<KeyShare> generate(uint16_t group);

  [[nodiscard]] uint16_t group() const noexcept { return _group; }
  // The key_exchange bytes of this share in the ClientHello.
  [[nodiscard]] std::span<const uint8_t> publicBytes() const noexcept { return _public; }
  // The shared secret for the server's key_exchange bytes (for the hybrid: ML-KEM secret || X25519 secret).
  // On failure `alert` is the alert to send.
  [[nodiscard]] Result<SecretBytes> complete(std::span<const uint8_t> serverShare,
                                             AlertDescription& alert) const;
  // X25519 of this share's classical private key with another public key; REALITY derives its auth key so.
  [[nodiscard]] Result<SecretBytes> agreeX25519(std::span<const uint8_t, 32> peerPublic) const;

 private:
  KeyShare(uint16_t group, PkeyPtr classical) : _group(group), _classical(std::move(classical)) {}

  uint16_t _group;
  PkeyPtr _classical;
  std::unique_ptr<mlkem768::KeyPair> _mlkem;  // hybrid only; on the heap because it is 3.5 KB
  std::vector<uint8_t> _public;
};

}  // namespace velmo::proxycore::tls
