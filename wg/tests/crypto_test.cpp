/*
 * Checks the cryptographic functions against fixed vectors and against each other. The vectors pin
 * the output of the hash, key derivation, X25519 and AEAD functions. The AEAD tests also open what
 * was sealed, then alter a ciphertext byte, the counter or the associated data and expect opening
 * to fail. sequence() and the sunscreen text supply inputs shared by several tests.
 */
#include "wg/crypto.hpp"

#include <gtest/gtest.h>

#include "wg/tests/test_util.hpp"

namespace velmo::wg {
namespace {

using testing::bytesOf;
using testing::hex;
using testing::keyFromHex;

// Builds the counting byte strings that the vectors use as keys: sequence(32, 0x80) is 80 81 up to
// 9f. Values wrap after 255.
std::vector<uint8_t> sequence(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

const std::string sunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

TEST(Blake2s, HashMatchesReferenceVectors) {
  EXPECT_EQ(toHex(blake2s({bytesOf("abc")})),
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  // An empty part list must hash like the empty message.
  EXPECT_EQ(toHex(blake2s({})), "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9");
  // Parts are concatenated.
  EXPECT_EQ(blake2s({bytesOf("a"), bytesOf("bc")}), blake2s({bytesOf("abc")}));
}

TEST(Blake2s, KeyedMacUsesTheDigestLengthParameter) {
  auto key = sequence(32);
  // The expected MAC is 16 bytes. BLAKE2s mixes the digest length into its initial state, so a
  // 16-byte MAC differs from a 32-byte one cut in half.
  EXPECT_EQ(toHex(blake2sMac(key, {})), "9536f9b267655743dee97b8a670f9f53");
  // Not the first half of the 32-byte keyed digest (blake2s-kat.txt entry 0 starts 48a8997d).
  EXPECT_NE(toHex(blake2sMac(key, {})).substr(0, 8), "48a8997d");
}

TEST(Kdf, MatchesWireGuardVectors) {
  // t1 to t3 are the successive outputs for one key and input. The last case covers an empty key
  // together with an empty input.
  struct Case {
    std::string key, input, t1, t2, t3;
  } cases[] = {
      {"test-key", "test-input", "6f0e5ad38daba1bea8a0d213688736f19763239305e0f58aba697f9ffc41c633",
       "df1194df20802a4fe594cde27e92991c8cae66c366e8106aaa937a55fa371e8a",
       "fac6e2745a325f5dc5d11a5b165aad08b0ada28e7b4e666b7c077934a4d76c24"},
      {"wireguard", "wireguard", "491d43bbfdaa8750aaf535e334ecbfe5129967cd64635101c566d4caefda96e8",
       "1e71a379baefd8a79aa4662212fcafe19a23e2b609a3db7d6bcba8f560e3d25f",
       "31e1ae48bddfbe5de38f295e5452b1909a1b4e38e183926af3780b0c1e1f0160"},
      {"", "", "8387b46bf43eccfcf349552a095d8315c4055beb90208fb1be23b894bc2ed5d0",
       "58a0e5f6faefccf4807bff1f05fa8a9217945762040bcec2f4b4a62bdfe0e86e",
       "0ce6ea98ec548f8e281e93e32db65621c45eb18dc6f0a7ad94178610a2f7338e"},
  };
  for (const auto& c : cases) {
    Hash out[3];
    kdf(bytesOf(c.key), bytesOf(c.input), out);
    EXPECT_EQ(toHex(out[0]), c.t1) << c.key;
    EXPECT_EQ(toHex(out[1]), c.t2) << c.key;
    EXPECT_EQ(toHex(out[2]), c.t3) << c.key;
    // The array's size sets how many outputs are derived; asking for one must give the same first
    // output as asking for three.
    Hash one[1];
    kdf(bytesOf(c.key), bytesOf(c.input), one);
    EXPECT_EQ(one[0], out[0]);
  }
}

TEST(X25519, MatchesRfc7748) {
  auto scalar = keyFromHex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  auto u = keyFromHex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  EXPECT_EQ(toHex(x25519(scalar, u).value()),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  // Both sides of one exchange: each private key with the other's public key must reach the same
  // shared value.
  auto alice = keyFromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto bob = keyFromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(toHex(publicKeyOf(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(publicKeyOf(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(toHex(x25519(alice, publicKeyOf(bob)).value()), shared);
  EXPECT_EQ(toHex(x25519(bob, publicKeyOf(alice)).value()), shared);
}

TEST(X25519, RejectsLowOrderPoints) {
  auto alice = keyFromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // The points 0 and 1 have low order, so a clamped scalar turns them into an all-zero result
  // whatever the private key is. Such an exchange must be reported as a failure, not returned as a
  // secret.
  Key zeroPoint{};
  Key one{};
  one[0] = 1;
  EXPECT_FALSE(x25519(alice, zeroPoint).has_value());
  EXPECT_FALSE(x25519(alice, one).has_value());
}

TEST(X25519, GeneratedKeysAreClampedAndAgree) {
  auto a = generateKeyPair().value();
  auto b = generateKeyPair().value();
  // Clamping clears the three lowest bits of byte 0; in byte 31 it clears the top bit and sets the
  // one below, hence 0x40 under the mask 0xC0.
  EXPECT_EQ(a.privateKey[0] & 7, 0);
  EXPECT_EQ(a.privateKey[31] & 0xC0, 0x40);
  EXPECT_EQ(x25519(a.privateKey, b.publicKey), x25519(b.privateKey, a.publicKey));
}

TEST(ChaChaPoly, MatchesRfc8439Section282) {
  Key key{};
  auto keyBytes = sequence(32, 0x80);
  std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
  auto nonce = hex("070000004041424344454647");
  auto aad = hex("50515253c0c1c2c3c4c5c6c7");
  auto plain = bytesOf(sunscreen);
  // Sealed output is the ciphertext followed by the tag, so the buffer needs tagSize extra bytes.
  // The checks below compare the first 16 ciphertext bytes and the 16-byte tag.
  std::vector<uint8_t> sealed(plain.size() + tagSize);
  chachaPolySeal(key, nonce, plain, aad, sealed);
  EXPECT_EQ(toHex(std::span(sealed).first(16)), "d31a8d34648e60db7b86afbc53ef7ec2");
  EXPECT_EQ(toHex(std::span(sealed).last(16)), "1ae10b594f09e26a7e902ecbd0600691");

  std::vector<uint8_t> opened(plain.size());
  ASSERT_TRUE(chachaPolyOpen(key, nonce, sealed, aad, opened));
  EXPECT_EQ(opened, plain);
  // One flipped ciphertext bit, with the tag untouched, must make opening fail.
  sealed[5] ^= 1;
  EXPECT_FALSE(chachaPolyOpen(key, nonce, sealed, aad, opened));
}

TEST(ChaChaPoly, TransportCipherAgreesWithOneShotAndWorksInPlace) {
  Key key = testing::filledKey(7);
  std::vector<uint8_t> plain = sequence(100);
  std::vector<uint8_t> expected(plain.size() + tagSize);
  // The one-shot function provides the reference output for the same key and counter.
  aeadSeal(key, 42, plain, {}, expected);

  TransportCipher sealer(key, true), opener(key, false);
  std::vector<uint8_t> buffer = plain;
  buffer.resize(plain.size() + tagSize);
  // Input and output share the buffer here: the plaintext fills the first 100 bytes and the tag
  // goes into the space added by resize().
  sealer.seal(42, std::span(buffer).first(plain.size()), buffer);
  EXPECT_EQ(buffer, expected);
  ASSERT_TRUE(opener.open(42, buffer, buffer));
  // Opening leaves the buffer at its full length, so the comparison covers the plaintext's 100
  // bytes and ignores the tag area.
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin()));
  // The counter is part of the nonce, so 43 cannot open what was sealed with 42. The input is
  // expected because buffer no longer holds the ciphertext.
  EXPECT_FALSE(opener.open(43, expected, buffer));
  ASSERT_TRUE(opener.open(42, expected, buffer));  // a failure leaves the context usable

  // An empty plaintext seals to a bare tag, which is how a keepalive travels; opening it needs no
  // output space.
  std::vector<uint8_t> keepalive(tagSize);
  sealer.seal(0, {}, keepalive);
  EXPECT_TRUE(opener.open(0, keepalive, {}));
}

TEST(XChaCha, HChaCha20MatchesDraft) {
  Key key{};
  auto keyBytes = sequence(32);
  // HChaCha20 derives a 32-byte subkey from the key and a 16-byte input; the extended-nonce AEAD
  // builds on this step.
  std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
  EXPECT_EQ(toHex(hchacha20(key, hex("000000090000004a0000000031415927"))),
            "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
}

TEST(XChaCha, AeadMatchesDraftAppendixA3) {
  Key key{};
  auto keyBytes = sequence(32, 0x80);
  std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
  // A 24-byte nonce, where the ChaCha20-Poly1305 test above uses 12 bytes.
  auto nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  auto aad = hex("50515253c0c1c2c3c4c5c6c7");
  auto plain = bytesOf(sunscreen);
  std::vector<uint8_t> sealed(plain.size() + tagSize);
  xaeadSeal(key, nonce, plain, aad, sealed);
  // Unlike the RFC 8439 test, this compares the whole output; the last 16 bytes are the tag.
  EXPECT_EQ(toHex(sealed),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e"
            "39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3f"
            "ff921f9664c97637da9768812f615c68b13b52e"
            "c0875924c1c7987947deafd8780acf49");
  std::vector<uint8_t> opened(plain.size());
  ASSERT_TRUE(xaeadOpen(key, nonce, sealed, aad, opened));
  EXPECT_EQ(opened, plain);
  // Associated data is authenticated but not stored in the output, so changing it alone must make
  // an intact ciphertext fail.
  aad[0] ^= 1;
  EXPECT_FALSE(xaeadOpen(key, nonce, sealed, aad, opened));
}

}  // namespace
}  // namespace velmo::wg
