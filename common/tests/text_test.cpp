/*
 * Checks Base64 coding in both directions, then UTF-8 decoding and trimming, on inputs at the
 * edges of each format.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/utf8.hpp"

namespace velmo {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
  // The first three bytes encode to "+/8A", which has both characters that differ in the URL-safe
  // alphabet.
  const std::vector<uint8_t> bytes{0xfb, 0xff, 0x00, 0x10, 0x83};
  const char* expected[] = {"", "+w==", "+/8=", "+/8A", "+/8AEA==", "+/8AEIM="};
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::span<const uint8_t> prefix(bytes.data(), n);
    EXPECT_EQ(encodeBase64(prefix), expected[n]);
    auto decoded = decodeBase64(expected[n]);
    // Ends the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(decoded) << expected[n];
    EXPECT_EQ(*decoded, std::vector<uint8_t>(prefix.begin(), prefix.end()));
  }
}

TEST(Base64, RefusesAnythingButThePaddedStandardForm) {
  for (const char* bad : {"+w=", "+w", "-_8A", "+/8A\n", " +/8A", "+/=A", "=AAA", "+w==+w=="}) {
    EXPECT_FALSE(decodeBase64(bad)) << bad;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceButKeepsInvalidBytes) {
  EXPECT_EQ(trimWhiteSpace(" \t\xc2\xa0jc=4\r\n\xe3\x80\x80"), "jc=4");
  // An invalid byte is not white space, so trimming stops at it and the spaces further in stay.
  EXPECT_EQ(trimWhiteSpace("\xff jc \xff"), "\xff jc \xff");
  EXPECT_EQ(trimWhiteSpace("   "), "");
  EXPECT_FALSE(decodeRune("\xc0\x80", 0).valid);      // overlong
  EXPECT_FALSE(decodeRune("\xed\xa0\x80", 0).valid);  // surrogate
  EXPECT_EQ(decodeRune("\xf0\x9f\x98\x80", 0).value, U'\U0001F600');
}

}  // namespace
}  // namespace velmo
