/*
 * Plays both ends of the hybrid key exchange in one process and compares the secrets they reach.
 * answer() takes the client's public bytes and returns the share a server would send, with the
 * secret it derived itself. The tests hand that share, intact or altered, to the client's
 * complete() and check the result half by half or whole. The last test needs no server and
 * compares public bytes only.
 */
#include <gtest/gtest.h>

#include "proxycore/mlkem/mlkem768.hpp"
#include "proxycore/tls/key_share.hpp"

namespace velmo::proxycore::tls {
namespace {

// Plays the server of X25519MLKEM768: encapsulates to the client's ML-KEM key and answers its X25519 key.
struct HybridServer {
  std::vector<uint8_t> share;
  SecretBytes secret;
};

HybridServer answer(const KeyShare& client) {
  const auto clientShare = client.publicBytes();
  // 1184 bytes of ML-KEM-768 encapsulation key followed by 32 bytes of X25519 key make 1216.
  EXPECT_EQ(clientShare.size(), 1216u);
  auto encapsulation = mlkem768::encapsulate(clientShare.first(1184));
  EXPECT_TRUE(encapsulation.has_value());
  auto serverX25519 = KeyShare::generate(group::x25519);
  EXPECT_TRUE(serverX25519.has_value());
  auto classical = serverX25519->agreeX25519(std::span<const uint8_t, 32>(clientShare.data() + 1184, 32));
  EXPECT_TRUE(classical.has_value());

  HybridServer server;
  // Share and secret are both laid out with the ML-KEM part first and the X25519 part second;
  // swapping either pair would break the agreement with complete().
  server.share.assign(encapsulation->ciphertext.begin(), encapsulation->ciphertext.end());
  server.share.insert(server.share.end(), serverX25519->publicBytes().begin(),
                      serverX25519->publicBytes().end());
  server.secret.assign(encapsulation->sharedSecret.bytes.begin(), encapsulation->sharedSecret.bytes.end());
  server.secret.insert(server.secret.end(), classical->begin(), classical->end());
  return server;
}

TEST(HybridKeyShare, SecretIsMlKemThenX25519) {
  auto client = KeyShare::generate(group::x25519MlKem768);
  ASSERT_TRUE(client.has_value());
  const HybridServer server = answer(*client);
  AlertDescription alert{};
  auto secret = client->complete(server.share, alert);
  ASSERT_TRUE(secret.has_value()) << secret.error().text();
  EXPECT_EQ(secret->size(), 64u);
  EXPECT_EQ(*secret, server.secret);
}

TEST(HybridKeyShare, CorruptCiphertextGivesADifferentSecretNotAFailure) {
  auto client = KeyShare::generate(group::x25519MlKem768);
  ASSERT_TRUE(client.has_value());
  HybridServer server = answer(*client);
  // Byte 100 lies inside the ML-KEM ciphertext, which comes first in the share. Decapsulation
  // answers a bad ciphertext with a rejection key, so complete() still succeeds.
  server.share[100] ^= 1;
  AlertDescription alert{};
  auto secret = client->complete(server.share, alert);
  ASSERT_TRUE(secret.has_value());
  EXPECT_NE(std::vector<uint8_t>(secret->begin(), secret->begin() + 32),
            std::vector<uint8_t>(server.secret.begin(), server.secret.begin() + 32));
  // The X25519 half was not touched, so the last 32 of the 64 bytes still agree.
  EXPECT_EQ(std::vector<uint8_t>(secret->begin() + 32, secret->end()),
            std::vector<uint8_t>(server.secret.begin() + 32, server.secret.end()));
}

TEST(HybridKeyShare, TwoSharesUseIndependentX25519Keys) {
  auto hybrid = KeyShare::generate(group::x25519MlKem768);
  auto classical = KeyShare::generate(group::x25519);
  ASSERT_TRUE(hybrid && classical);
  // The hybrid share's X25519 key starts at offset 1184, so this compares its last 32 bytes with
  // the whole classical share.
  EXPECT_FALSE(std::equal(classical->publicBytes().begin(), classical->publicBytes().end(),
                          hybrid->publicBytes().begin() + 1184));
}

}  // namespace
}  // namespace velmo::proxycore::tls
