/*
 * Checks both directions of the hex conversion, with mixed letter case, an odd length, a bad digit
 * and empty text.
 */
#include <gtest/gtest.h>

#include "common/hex.hpp"

namespace velmo {
namespace {

TEST(Hex, RoundTripsAndRejectsMalformedText) {
  std::vector<uint8_t> bytes{0x00, 0x9f, 0xa0, 0xff};
  EXPECT_EQ(toHex(bytes), "009fa0ff");
  EXPECT_EQ(fromHex("009FA0ff"), bytes);
  EXPECT_FALSE(fromHex("abc").has_value());
  EXPECT_FALSE(fromHex("zz").has_value());
  EXPECT_EQ(fromHex("")->size(), 0u);
}

}  // namespace
}  // namespace velmo
