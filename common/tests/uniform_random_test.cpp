/*
 * Feeds uniformBetween scripted draws to pin down which it rejects, then samples
 * secureRandomBetween and checks that fatal ends the process with its message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "common/fatal.hpp"
#include "common/secure_random.hpp"
#include "common/uniform_random.hpp"

namespace velmo {
namespace {

struct UniformCase {
  const char* label;
  uint32_t low;
  uint32_t high;
  std::vector<uint32_t> draws;  // what the source returns, in order
  uint32_t expected;
  size_t drawsUsed;
};

TEST(UniformBetween, RejectsTheDrawsThatWouldFavourSmallValues) {
  // For span 3, 2^32 % 3 is 1, so the limit is 0xFFFFFFFF and only that draw is rejected; the next
  // one, 5, gives 10 + 5 % 3 = 12. For span 2^31+1 the limit equals the span, so 0x80000000 is the
  // largest draw kept.
  const UniformCase cases[] = {
      {"whole range takes the draw as it is", 0, 0xFFFFFFFF, {0xDEADBEEF}, 0xDEADBEEF, 1},
      {"span 3: the top draw is rejected", 10, 12, {0xFFFFFFFF, 5}, 12, 2},
      {"span 3: the draw below the limit is kept", 10, 12, {0xFFFFFFFE}, 10 + 0xFFFFFFFE % 3, 1},
      {"span 2^31+1: every draw from 2^31+1 up is rejected",
       0,
       0x80000000,
       {0x80000001, 0xFFFFFFFF, 0x80000000},
       0x80000000,
       3},
      {"one value", 7, 7, {123456}, 7, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    size_t used = 0;
    // at() throws when more draws are taken than the case lists.
    const uint32_t value = uniformBetween(c.low, c.high, [&] { return c.draws.at(used++); });
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(used, c.drawsUsed);
  }
}

TEST(SecureRandomBetween, StaysInsideAndReachesBothEnds) {
  std::set<uint32_t> seen;
  // With five equally likely values, 2000 draws miss one with negligible probability.
  for (int i = 0; i < 2000; ++i) {
    const uint32_t value = secureRandomBetween(100, 104);
    ASSERT_GE(value, 100u);
    ASSERT_LE(value, 104u);
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 5u);
}

TEST(FatalDeathTest, ReportsTheReasonAndEnds) {
  EXPECT_DEATH(fatal("getrandom: Function not implemented"), "fatal: getrandom: Function not implemented");
}

}  // namespace
}  // namespace velmo
