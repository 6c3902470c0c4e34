#pragma once
// REALITY's cryptography, shared by the client and the lab's server: the auth key, the sealed session id
// and the HMAC that stands in for the temporary certificate's signature.
//
//   auth_key   = HKDF-SHA256(IKM = X25519 shared secret, salt = ClientHello.random[0..20), info "REALITY")
//   session id = AES-256-GCM(auth_key, nonce = random[20..32), AAD = ClientHello with session id zeroed,
//                plaintext = version x, y, z, 0, unix time (u32), short id (8))
//   signature  = HMAC-SHA512(auth_key, the certificate's Ed25519 public key)

#include <array>
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "proxycore/crypto/secret.hpp"

namespace velmo::proxycore::reality {

using AuthKey = SecretArray<32>;
using ShortId = std::array<uint8_t, 8>;

struct SessionIdPlaintext {
  std::array<uint8_t, 3> version{};
  uint32_t unixTime = 0;
  ShortId shortId{};
};

[[nodiscard]] AuthKey deriveAuthKey(std::span<const uint8_t> sharedSecret,
                                    std::span<const uint8_t, 32> random);

[[nodiscard]] Result<std::array<uint8_t, 32>> sealSessionId(const AuthKey& key,
                                                            std::span<const uint8_t, 32> random,
                                                            const SessionIdPlaintext& plaintext,
                                                            std::span<const uint8_t> clientHelloWithZeroedId);
[[nodiscard]] Result<SessionIdPlaintext> openSessionId(const AuthKey& key,
                                                       std::span<const uint8_t, 32> random,
                                                       std::span<const uint8_t, 32> sealed,
                                                       std::span<const uint8_t> clientHelloWithZeroedId);

[[nodiscard]] std::array<uint8_t, 64> certificateHmac(const AuthKey& key,
                                                      std::span<const uint8_t, 32> ed25519Public);

}  // namespace velmo::proxycore::reality
