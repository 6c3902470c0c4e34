#include "lab/backend/credentials.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmo::lab {
namespace {

TEST(AccessCode, HasSixteenCodeCharactersAndDiffersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto code = makeAccessCode();
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(code->size(), accessCodeLength);
    EXPECT_EQ(code->find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << *code;
    seen.insert(*code);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(AccessCode, NormalizesTypedForms) {
  struct Case {
    std::string typed;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"ABCD-EFGH-1234-5678", "ABCDEFGH12345678"},
      // White space around the code is the client's to trim (the backend takes the code as sent, so a
      // client that stops trimming shows up in its tests).
      {"  abcd-efgh-1234-5678\n", std::nullopt},
      {"ABCD EFGH 1234 5678", std::nullopt},
      {"ABCDEFGH12345678", "ABCDEFGH12345678"},
      {"ABCD-EFGH-1234-567", std::nullopt},    // 15 characters
      {"ABCD-EFGH-1234-56789", std::nullopt},  // 17
      {"ABCD-EFGH-1234-567!", std::nullopt},   // not a code character
      {"ÄBCD-EFGH-1234-5678", std::nullopt},   // not ASCII
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeAccessCode(c.typed), c.expected) << c.typed;
}

TEST(Tokens, AreUrlSafeAndUnique) {
  auto a = makeToken();
  auto b = makeToken();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_of("+/="), std::string::npos);
  EXPECT_NE(secretDigest(*a), secretDigest(*b));
  EXPECT_EQ(secretDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Uuid, IsVersionFour) {
  auto id = makeUuid();
  ASSERT_TRUE(id);
  ASSERT_EQ(id->size(), 36u);
  EXPECT_EQ((*id)[14], '4');
  EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
}

TEST(Base64, DecodesOnlyCanonicalPaddedText) {
  auto key = makeWireGuardKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 44u);
  EXPECT_EQ(base64Decode(*key)->size(), 32u);
  EXPECT_EQ(base64Decode("YWJj")->size(), 3u);
  EXPECT_FALSE(base64Decode("YWJ"));   // not a multiple of four
  EXPECT_FALSE(base64Decode("YW=j"));  // padding inside
  EXPECT_FALSE(base64Decode("YWJ*"));  // foreign character
  EXPECT_FALSE(base64Decode(""));
  EXPECT_FALSE(base64Decode("YWJ="));  // stray low bits: not what any encoder writes
}

}  // namespace
}  // namespace velmo::lab
