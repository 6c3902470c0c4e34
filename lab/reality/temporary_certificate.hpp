#pragma once
// REALITY's throw-away certificate: a fresh Ed25519 key in a nameless X.509 certificate whose signature
// bytes are HMAC-SHA512(auth key, public key) instead of a real signature; without `authKey` the
// certificate stays genuinely self-signed (an impostor's, for tests).

#include <vector>

#include "common/result.hpp"
#include "proxycore/crypto/openssl_ptr.hpp"
#include "proxycore/reality/reality_crypto.hpp"

namespace velmo::lab::reality {

struct TemporaryCertificate {
  std::vector<uint8_t> der;
  proxycore::PkeyPtr key;  // signs CertificateVerify
};

[[nodiscard]] Result<TemporaryCertificate> makeTemporaryCertificate(
    const proxycore::reality::AuthKey* authKey);

}  // namespace velmo::lab::reality
