/*
 * Checks the text forms of two REALITY settings: a 32-byte public key has to survive
 * encodePublicKey followed by parsePublicKey, and a short id has to parse to eight bytes or be
 * refused.
 */
#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "proxycore/reality/reality_settings.hpp"

namespace velmo::proxycore::reality {
namespace {

TEST(RealitySettings, PublicKeyIsUnpaddedBase64Url) {
  std::array<uint8_t, 32> key{};
  // The first byte is 0xf8, whose top six bits are 62, so the text starts with '-', where standard
  // base64 would have '+'. That makes the altered copy below a test of the alphabet alone.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xf8 + i * 7);
  const std::string text = encodePublicKey(key);
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
  auto parsed = parsePublicKey(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(*parsed, key);

  std::string standard = text;
  standard[0] = '+';
  for (const std::string& bad : {standard, text + "=", text.substr(1), std::string("")}) {
    auto rejected = parsePublicKey(bad);
    ASSERT_FALSE(rejected.has_value()) << bad;
    EXPECT_NE(rejected.error().text().find("unpadded base64url"), std::string::npos);
  }
}

TEST(RealitySettings, ShortIdIsEvenHexPaddedToEightBytes) {
  struct Case {
    const char* text;
    const char* bytes;  // nullptr: rejected
  };
  // An odd digit count, more than sixteen digits and non-hex characters are each refused.
  for (Case c : {Case{"", "0000000000000000"}, Case{"aa1234", "aa12340000000000"},
                 Case{"0123456789abcdef", "0123456789abcdef"}, Case{"ABCD", "abcd000000000000"},
                 Case{"abc", nullptr}, Case{"0123456789abcdef00", nullptr}, Case{"zz", nullptr}}) {
    auto parsed = parseShortId(c.text);
    if (c.bytes == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(toHex(*parsed), c.bytes);
    }
  }
}

}  // namespace
}  // namespace velmo::proxycore::reality
