#pragma once
// How the two ends of a handshake authenticate each other. The Web PKI form checks the server's chain
// against trust anchors and its name; REALITY seals the ClientHello's session id with a key shared with the
// server and checks the server's throw-away certificate by HMAC instead of a chain. The client state
// machine calls these hooks and knows nothing of either scheme.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "proxycore/crypto/openssl_ptr.hpp"
#include "proxycore/tls/key_share.hpp"

namespace velmo::proxycore::tls {

struct ClientHelloToSeal {
  std::span<uint8_t> message;             // the whole handshake message, with the session id zeroed
  std::span<uint8_t, 32> sessionId;       // inside `message`
  std::span<const uint8_t, 32> random;    // inside `message`
  const KeyShare* x25519Share = nullptr;  // the stand-alone X25519 share, if sent
  const KeyShare* hybridShare = nullptr;  // the X25519MLKEM768 share, if sent
};

class HandshakeAuthenticator {
 public:
  virtual ~HandshakeAuthenticator() = default;

  // True when the session id is sealed by sealClientHello rather than random; such a scheme also
  // refuses a HelloRetryRequest, since the sealed hello could not be sent again unchanged.
  [[nodiscard]] virtual bool sealsSessionId() const { return false; }
  // Called with the complete first ClientHello, before it is sent; may write the session id in place.
  [[nodiscard]] virtual Result<> sealClientHello(const ClientHelloToSeal&) { return {}; }
  // Checks the server's certificates (DER, leaf first) and returns the key that must sign
  // CertificateVerify.
  [[nodiscard]] virtual Result<PkeyPtr> verifyCertificate(std::span<const std::vector<uint8_t>> chain) = 0;
  // Whether CertificateVerify may use this scheme.
  [[nodiscard]] virtual bool acceptsSignatureScheme(uint16_t scheme) const = 0;
  // Set once the handshake has completed with a server that proved an identity this scheme must not carry
  // traffic to (REALITY: the camouflage site itself). The stream then ends the connection with this error.
  [[nodiscard]] virtual std::optional<Error> refusalAfterHandshake() const { return std::nullopt; }
};

// Checks CertificateVerify's signature by `key` over the TLS 1.3 server context string and the transcript
// hash; also enforces that the scheme fits the key (curve, RSA with PSS, Ed25519).
[[nodiscard]] Result<> verifyServerSignature(EVP_PKEY* key, uint16_t scheme,
                                             std::span<const uint8_t> transcriptHash,
                                             std::span<const uint8_t> signature);

}  // namespace velmo::proxycore::tls
