// ML-KEM-768 against every known-answer file in tests/vectors/mlkem (see its README for provenance).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/hex.hpp"
#include "proxycore/mlkem/kpke.hpp"
#include "proxycore/mlkem/mlkem768.hpp"
#include "proxycore/mlkem/sha3.hpp"
#include "proxycore/tests/test_vectors.hpp"

namespace velmo::proxycore::mlkem768 {
namespace {

using nlohmann::json;
using testing::hexBytes;

std::string vectorPath(const char* name) { return std::string(VELMO_MLKEM_VECTORS) + "/" + name; }
json loadJson(const char* name) { return json::parse(testing::readTextFile(vectorPath(name))); }
// at() throws on a missing key, so a misspelled field name fails the test instead of giving empty
// bytes.
std::vector<uint8_t> field(const json& object, const char* key) {
  return hexBytes(object.at(key).get<std::string>());
}

template <size_t N>
std::vector<uint8_t> toVector(const std::array<uint8_t, N>& bytes) {
  return {bytes.begin(), bytes.end()};
}
template <size_t N>
std::vector<uint8_t> toVector(const SecretArray<N>& secret) {
  return toVector(secret.bytes);
}
// N cannot be deduced from a vector, so callers name it. The result is a view into the vector,
// which has to outlive it; callers keep the decoded bytes in locals.
template <size_t N>
std::span<const uint8_t, N> fixed(const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(bytes.size(), N);
  return std::span<const uint8_t, N>(bytes.data(), N);
}

// A failure is recorded but does not stop the test: the caller gets an empty vector, which then
// also fails its comparison with the expected key. ASSERT macros are not possible here because the
// function returns a value.
std::vector<uint8_t> decapsulateOrDie(std::span<const uint8_t> dk, std::span<const uint8_t> c) {
  auto key = decapsulate(dk, c);
  EXPECT_TRUE(key.has_value()) << (key ? "" : key.error().text());
  return key ? toVector(*key) : std::vector<uint8_t>{};
}

TEST(MlKem768Acvp, KeyGenMatchesEveryVector) {
  const json doc = loadJson("acvp-mlkem768-keygen.json");
  size_t count = 0;
  for (const json& test : doc.at("testGroups").at(0).at("tests")) {
    // Adds the vector's own number to any failure message raised in this iteration.
    SCOPED_TRACE(test.at("tcId").get<int>());
    const auto d = field(test, "d"), z = field(test, "z");
    const KeyPair keys = keyGenInternal(fixed<32>(d), fixed<32>(z));
    EXPECT_EQ(toVector(keys.encapsulationKey), field(test, "ek"));
    EXPECT_EQ(toVector(keys.decapsulationKey), field(test, "dk"));
    ++count;
  }
  // The exact count keeps an empty or shortened file from passing with no vectors checked.
  EXPECT_EQ(count, 3u);
}

TEST(MlKem768Acvp, EncapsulationAndDecapsulationMatch) {
  const json doc = loadJson("acvp-mlkem768-encapdecap.json");
  size_t encapsulations = 0, decapsulations = 0;
  for (const json& group : doc.at("testGroups")) {
    // One file holds both kinds of group, and they keep the decapsulation key in different places:
    // on each test for encapsulation, once on the group for decapsulation.
    const bool isEncapsulation = group.at("function") == "encapsulation";
    for (const json& test : group.at("tests")) {
      SCOPED_TRACE(test.at("tcId").get<int>());
      if (isEncapsulation) {
        const auto m = field(test, "m");
        auto result = encapsulateInternal(field(test, "ek"), fixed<32>(m));
        // Has to be fatal, because the next lines dereference the result.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(toVector(result->ciphertext), field(test, "c"));
        EXPECT_EQ(toVector(result->sharedSecret), field(test, "k"));
        EXPECT_EQ(decapsulateOrDie(field(test, "dk"), field(test, "c")), field(test, "k"));
        ++encapsulations;
      } else {
        // Half of these carry a modified ciphertext whose answer is the implicit-rejection key.
        EXPECT_EQ(decapsulateOrDie(field(group, "dk"), field(test, "c")), field(test, "k"));
        ++decapsulations;
      }
    }
  }
  EXPECT_EQ(encapsulations, 3u);
  EXPECT_EQ(decapsulations, 10u);
}

TEST(MlKem768Wycheproof, DecapsulationEdgeCasesFromSeeds) {
  const json doc = loadJson("wycheproof-mlkem768-decaps-selection.json");
  size_t count = 0;
  for (const json& group : doc.at("testGroups")) {
    for (const json& test : group.at("tests")) {
      SCOPED_TRACE(test.at("tcId").get<int>());
      // This test has no branch for rejected input, so a vector of another kind must stop it here.
      ASSERT_EQ(test.at("result"), "valid");
      const auto seed = field(test, "seed");
      // The seed is d followed by z, 32 bytes each. The spans below are built from raw pointers
      // without a bounds check, so the length is settled first.
      ASSERT_EQ(seed.size(), kSeedSize);
      const KeyPair keys = keyGenInternal(std::span<const uint8_t, 32>(seed.data(), 32),
                                          std::span<const uint8_t, 32>(seed.data() + 32, 32));
      EXPECT_EQ(toVector(keys.encapsulationKey), field(test, "ek"));
      EXPECT_EQ(decapsulateOrDie(keys.decapsulationKey.bytes, field(test, "c")), field(test, "K"));
      ++count;
    }
  }
  EXPECT_EQ(count, 9u);
}

TEST(MlKem768Wycheproof, EncapsulationKeyCheckAndEdgeCases) {
  const json doc = loadJson("wycheproof-mlkem768-encaps-selection.json");
  size_t count = 0;
  for (const json& group : doc.at("testGroups")) {
    for (const json& test : group.at("tests")) {
      SCOPED_TRACE(test.at("tcId").get<int>());
      const auto m = field(test, "m");
      auto result = encapsulateInternal(field(test, "ek"), fixed<32>(m));
      // An invalid vector must be refused both by the full encapsulation and by the key check
      // alone, which shows that the key is at fault and not m.
      if (test.at("result") == "invalid") {
        EXPECT_FALSE(result.has_value());
        EXPECT_FALSE(checkEncapsulationKey(field(test, "ek")).has_value());
      } else {
        ASSERT_TRUE(result.has_value()) << result.error().text();
        EXPECT_EQ(toVector(result->ciphertext), field(test, "c"));
        EXPECT_EQ(toVector(result->sharedSecret), field(test, "K"));
      }
      ++count;
    }
  }
  EXPECT_EQ(count, 9u);
}

TEST(MlKem768Wycheproof, DecapsulationKeyHashCheckAndWholeCiphertextComparison) {
  const json doc = loadJson("wycheproof-mlkem768-semi-expanded-decaps-selection.json");
  size_t count = 0;
  for (const json& group : doc.at("testGroups")) {
    for (const json& test : group.at("tests")) {
      SCOPED_TRACE(test.at("tcId").get<int>());
      // The decapsulation key comes straight from the file instead of being expanded from a seed,
      // so it can hold a stored hash that does not match its key.
      auto key = decapsulate(field(test, "dk"), field(test, "c"));
      if (test.at("result") == "invalid") {
        ASSERT_FALSE(key.has_value());
        // Checking the text separates the hash check from other reasons to refuse, such as a wrong
        // length.
        EXPECT_NE(key.error().text().find("hash"), std::string::npos) << key.error().text();
      } else {
        ASSERT_TRUE(key.has_value()) << key.error().text();
        EXPECT_EQ(toVector(*key), field(test, "K"));
      }
      ++count;
    }
  }
  EXPECT_EQ(count, 5u);
}

TEST(MlKem768, RejectsWrongLengths) {
  const std::array<uint8_t, 32> d{}, z{};
  const KeyPair keys = keyGenInternal(d, z);
  // One byte below and one byte above the exact size: 1087 and 1089 around 1088.
  const std::vector<uint8_t> shortCiphertext(kCiphertextSize - 1), longCiphertext(kCiphertextSize + 1);
  EXPECT_FALSE(decapsulate(keys.decapsulationKey.bytes, shortCiphertext).has_value());
  EXPECT_FALSE(decapsulate(keys.decapsulationKey.bytes, longCiphertext).has_value());
  const std::span<const uint8_t> dk = keys.decapsulationKey.bytes;
  const Ciphertext c{};
  // The ciphertext has the right length here, so only the key, one byte short, can cause the
  // refusal.
  EXPECT_FALSE(decapsulate(dk.first(kDecapsulationKeySize - 1), c).has_value());
}

TEST(MlKem768, RandomKeysAgree) {
  auto keys = generateKeyPair();
  ASSERT_TRUE(keys.has_value());
  auto encapsulation = encapsulate(keys->encapsulationKey);
  ASSERT_TRUE(encapsulation.has_value());
  // Fresh randomness has no known answer, so the only check is that both sides reach the same
  // shared secret.
  EXPECT_EQ(decapsulateOrDie(keys->decapsulationKey.bytes, encapsulation->ciphertext),
            toVector(encapsulation->sharedSecret));
}

// A SHAKE128 block of 168 bytes gives 112 candidates of 12 bits, so three blocks give 336, and a
// polynomial needs 256 of them below 3329. About 81 percent pass, some 273 on average, so three
// blocks usually suffice. A sampler with a fixed three-block buffer would fail on this seed.
TEST(MlKem768Cctv, UnluckySamplingNeedsMoreThanThreeXofBlocks) {
  const auto v = testing::readAssignments(vectorPath("cctv-mlkem768-unlucky-sampling.txt"));
  const auto d = hexBytes(v.at("d")), z = hexBytes(v.at("z")), m = hexBytes(v.at("m"));
  const KeyPair keys = keyGenInternal(fixed<32>(d), fixed<32>(z));
  EXPECT_EQ(toVector(keys.encapsulationKey), hexBytes(v.at("ek")));
  EXPECT_EQ(toVector(keys.decapsulationKey), hexBytes(v.at("dk")));
  auto result = encapsulateInternal(keys.encapsulationKey, fixed<32>(m));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(toVector(result->ciphertext), hexBytes(v.at("c")));
  EXPECT_EQ(toVector(result->sharedSecret), hexBytes(v.at("K")));
  EXPECT_EQ(decapsulateOrDie(keys.decapsulationKey.bytes, result->ciphertext), hexBytes(v.at("K")));
}

TEST(MlKem768Cctv, StrcmpCaseTakesImplicitRejection) {
  const auto v = testing::readAssignments(vectorPath("cctv-mlkem768-strcmp.txt"));
  // A ciphertext comparison that stopped at a zero byte, as strcmp does, could take a mismatch for
  // a match and return a different key.
  EXPECT_EQ(decapsulateOrDie(hexBytes(v.at("dk")), hexBytes(v.at("c"))), hexBytes(v.at("K")));
}

// The file was made with the draft's key derivation G(d); every step after (rho, sigma) is unchanged.
TEST(MlKem768Cctv, IntermediateValuesFromRhoAndSigma) {
  const auto v = testing::readAssignments(vectorPath("cctv-mlkem768-intermediate-fips203ipd.txt"));
  // The field names are Greek letters, so this source and the vector file must use the same
  // encoding.
  const auto rho = hexBytes(v.at("ρ")), sigma = hexBytes(v.at("σ"));

  const mlkem::Matrix a = mlkem::expandMatrix(fixed<32>(rho));
  std::vector<uint8_t> encodedMatrix(mlkem::kK * mlkem::kK * mlkem::kPolyBytes);
  for (size_t i = 0; i < mlkem::kK; ++i) {
    for (size_t j = 0; j < mlkem::kK; ++j) {
      // The file lists the matrix row by row, each entry packed at 12 bits per coefficient: 256 *
      // 12 / 8 = 384 bytes. Entry [1][2] therefore starts at (1 * 3 + 2) * 384 = 1920.
      mlkem::byteEncode(a[i][j], 12,
                        std::span(encodedMatrix).subspan((i * mlkem::kK + j) * mlkem::kPolyBytes, 384));
    }
  }
  EXPECT_EQ(encodedMatrix, hexBytes(v.at("A")));

  // Starting from rho and sigma bypasses keyGenInternal, whose derivation from d would give other
  // values than the draft's.
  const mlkem::PkeKeyPair pke = mlkem::pkeKeyGen(fixed<32>(rho), fixed<32>(sigma));
  EXPECT_EQ(toVector(pke.privateKey), hexBytes(v.at("dkPKE")));
  EXPECT_EQ(toVector(pke.publicKey), hexBytes(v.at("ek")));

  const auto m = hexBytes(v.at("m"));
  auto result = encapsulateInternal(hexBytes(v.at("ek")), fixed<32>(m));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(toVector(result->ciphertext), hexBytes(v.at("c")));
  EXPECT_EQ(toVector(result->sharedSecret), hexBytes(v.at("K")));
  // Uses the file's full decapsulation key, since only its PKE part was rebuilt above.
  EXPECT_EQ(decapsulateOrDie(hexBytes(v.at("dk")), hexBytes(v.at("c"))), hexBytes(v.at("K")));
}

// Inputs from one SHAKE128("") stream, outputs into a second SHAKE128; see accumulated-tests.md.
std::string accumulatedDigest(size_t iterations, bool absorbDecapsulationKey) {
  // Each iteration reads 96 bytes of seeds and message plus a 1088-byte ciphertext, 1184 in all,
  // so 100 iterations take 118400 bytes.
  mlkem::Shake128Stream input({}, iterations * (32 + 32 + 32 + kCiphertextSize));
  MdCtxPtr accumulator(EVP_MD_CTX_new());
  EXPECT_EQ(EVP_DigestInit_ex(accumulator.get(), EVP_shake128(), nullptr), 1);
  auto absorb = [&](std::span<const uint8_t> bytes) {
    EXPECT_EQ(EVP_DigestUpdate(accumulator.get(), bytes.data(), bytes.size()), 1);
  };
  for (size_t i = 0; i < iterations; ++i) {
    std::array<uint8_t, 32> d, z, m;
    Ciphertext randomCiphertext;
    // All inputs come from one stream, so the read order is part of the expected digest; a swap or
    // an extra read would shift everything after it.
    input.read(d);
    input.read(z);
    input.read(m);
    input.read(randomCiphertext);
    const KeyPair keys = keyGenInternal(d, z);
    auto encapsulation = encapsulateInternal(keys.encapsulationKey, m);
    EXPECT_TRUE(encapsulation.has_value());
    EXPECT_EQ(decapsulateOrDie(keys.decapsulationKey.bytes, encapsulation->ciphertext),
              toVector(encapsulation->sharedSecret));
    // Random bytes are practically never a valid ciphertext for this key, so this yields the
    // rejection key. It must still count as success.
    const auto rejected = decapsulateOrDie(keys.decapsulationKey.bytes, randomCiphertext);
    absorb(keys.encapsulationKey);
    // The two published variants differ only in this step. The order of the absorbed values is
    // fixed, as the digest depends on it.
    if (absorbDecapsulationKey) absorb(keys.decapsulationKey.bytes);
    absorb(encapsulation->ciphertext);
    absorb(encapsulation->sharedSecret.bytes);
    absorb(rejected);
  }
  std::array<uint8_t, 32> digest{};
  // The XOF form of the final call sets the output length, here 32 bytes.
  EXPECT_EQ(EVP_DigestFinalXOF(accumulator.get(), digest.data(), digest.size()), 1);
  return toHex(digest);
}

TEST(MlKem768Accumulated, CctvVariant) {
  // A longer run begins with the same inputs as a shorter one. If only the 10000 run fails, the
  // cause is a case that the first 100 iterations do not reach.
  EXPECT_EQ(accumulatedDigest(1, true), "f98f7d4cdfead60fca190b36cf84af5438f98a03c5ca3780ee73fea10fa834a6");
  EXPECT_EQ(accumulatedDigest(100, true), "8d65b902f28edc683cebee2872962fd165a4d197c9e24ec74caa4470270df0b7");
  EXPECT_EQ(accumulatedDigest(10000, true),
            "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1");
}

TEST(MlKem768Accumulated, GoVariant) {
  // Same inputs as the 100-iteration run above, but without the decapsulation key in the digest.
  EXPECT_EQ(accumulatedDigest(100, false),
            "1114b1b6699ed191734fa339376afa7e285c9e6acf6ff0177d346696ce564415");
}

}  // namespace
}  // namespace velmo::proxycore::mlkem768
