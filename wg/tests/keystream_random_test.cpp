/*
 * Checks a random generator that hands out ChaCha20 keystream and changes its key after a number
 * of bytes or a span of time. The tests give it a scripted seed source and a hand-moved clock.
 * Both keep their state behind shared pointers, so a test can steer and count through its own
 * copy.
 */
#include "wg/keystream_random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "wg/tests/test_util.hpp"

namespace velmo::wg {
namespace {

using namespace std::chrono_literals;
using testing::hex;

// Hands out seeds whose key is 00..1f plus the number of the call, with RFC 8439's block counter and nonce.
struct CountingSeeds {
  Result<> operator()(std::span<uint8_t> seed) {
    // Counted before the failure check, so refused attempts count too.
    ++*calls;
    if (*failing) return fail("no entropy");
    // The first call gives 00..1f, the second 01..20, so successive keys differ.
    for (size_t i = 0; i < 32; ++i) seed[i] = static_cast<uint8_t>(i + *calls - 1);
    auto iv = hex("01000000000000000000004a00000000");
    std::copy(iv.begin(), iv.end(), seed.begin() + 32);
    return {};
  }
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::shared_ptr<bool> failing = std::make_shared<bool>(false);
};

struct ManualClock {
  std::chrono::steady_clock::time_point operator()() const { return *now; }
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>();
};

std::vector<uint8_t> draw(KeystreamRandom& random, size_t size) {
  std::vector<uint8_t> out(size);
  random.fill(out);
  return out;
}

TEST(KeystreamRandom, IsTheChaCha20KeystreamOfItsSeed) {
  KeystreamRandom random(CountingSeeds{});
  auto keystream = draw(random, 16);
  // RFC 8439 2.4.2: this keystream turns "Ladies and Gentl" into 6e2e359a...
  auto plain = testing::bytesOf("Ladies and Gentl");
  // Encryption is a plain XOR with the keystream: 'L' is 4c, and 4c ^ 22 = 6e.
  for (size_t i = 0; i < 16; ++i) keystream[i] ^= plain[i];
  EXPECT_EQ(keystream, hex("6e2e359a2568f98041ba0728dd0d6981"));
}

TEST(KeystreamRandom, TakesAFreshKeyAfterItsByteBudget) {
  CountingSeeds seeds;
  // The long interval leaves the byte budget as the only trigger. Drawing exactly 8192 bytes uses
  // it up without reseeding; the next draw needs the new key.
  KeystreamRandom random(seeds, KeystreamSchedule{.bytes = 8192, .interval = 1h});
  auto first = draw(random, 8192);
  EXPECT_EQ(*seeds.calls, 1);
  auto next = draw(random, 64);
  EXPECT_EQ(*seeds.calls, 2);
  // The initial seeding counts as the first reseed.
  EXPECT_EQ(random.reseeds(), 2u);
  // The second key's stream starts afresh: not the first key's continuation, not its start either.
  EXPECT_NE(next, std::vector<uint8_t>(first.begin(), first.begin() + 64));
}

TEST(KeystreamRandom, TakesAFreshKeyAfterItsIntervalAtTheNextRefill) {
  CountingSeeds seeds;
  ManualClock clock;
  // A budget of 2^40 bytes is out of reach, so only time can trigger here: 59 s is too early, 61 s
  // is enough.
  KeystreamRandom random(seeds, KeystreamSchedule{.bytes = uint64_t{1} << 40, .interval = 60s}, clock);
  (void)draw(random, 4096);
  *clock.now += 59s;
  (void)draw(random, 4096);
  EXPECT_EQ(*seeds.calls, 1);
  *clock.now += 2s;
  (void)draw(random, 1);
  EXPECT_EQ(*seeds.calls, 2);
}

TEST(KeystreamRandom, AFailedRekeyKeepsTheStreamAndIsRetried) {
  CountingSeeds seeds;
  KeystreamRandom random(seeds, KeystreamSchedule{.bytes = 4096, .interval = 1h});
  (void)draw(random, 4096);
  *seeds.failing = true;
  auto during = draw(random, 4096);
  // Only successful seedings are counted; the failed one left the old key in use, and output went
  // on.
  EXPECT_EQ(random.reseeds(), 1u);
  EXPECT_NE(during, std::vector<uint8_t>(4096, 0));
  *seeds.failing = false;
  (void)draw(random, 1);
  EXPECT_EQ(random.reseeds(), 2u);
}

TEST(KeystreamRandom, DrawsEveryValueOfARangeAndNothingOutside) {
  KeystreamRandom random(CountingSeeds{});
  std::set<uint32_t> seen;
  for (int i = 0; i < 3000; ++i) {
    // Both bounds exceed the largest signed 32-bit value, so the arithmetic has to stay unsigned.
    uint32_t value = random.between(4000000000u, 4000000002u);
    ASSERT_GE(value, 4000000000u);
    ASSERT_LE(value, 4000000002u);
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 3u);
  // A range of one value has zero width and must still return its bound.
  EXPECT_EQ(random.between(7, 7), 7u);
}

TEST(KeystreamRandom, EachThreadHasItsOwnGenerator) {
  // The packet path draws without a lock, so a generator shared between threads would be a data race.
  const KeystreamRandom* here = &KeystreamRandom::forThisThread();
  const KeystreamRandom* there = nullptr;
  // The first generator is still alive while this thread runs, so the two addresses cannot
  // coincide. After the join the second pointer may dangle; it is compared, never followed.
  std::thread([&] { there = &KeystreamRandom::forThisThread(); }).join();
  EXPECT_NE(here, there);
  std::vector<uint8_t> bytes(32);
  obfuscationFill(bytes);
  EXPECT_NE(bytes, std::vector<uint8_t>(32, 0));
}

}  // namespace
}  // namespace velmo::wg
