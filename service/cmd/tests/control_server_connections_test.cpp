#include "service/cmd/control_server_connections.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmo::cmd {
namespace {

using enum SessionPhase;
using Clock = ConnectionTable::Clock;
using namespace std::chrono_literals;

const Clock::time_point t0{};

TEST(ConnectionTable, AtTheLimitTheConnectionWaitingLongestMakesRoomOnceItHasWaitedLongEnough) {
  ConnectionTable table(3);
  for (uint64_t id : {1, 2, 3}) EXPECT_EQ(table.add(id, t0).evicted, std::nullopt);
  EXPECT_EQ(table.roomAt(t0), t0 + ConnectionTable::kFreshWait);
  // 1 is handled, 2 waits for the rest of a body (a wait that began before its head), 3 answered and
  // waits for its next request.
  table.enter(1, handling, t0);
  table.enter(2, receiving, t0 + 100ms);
  table.enter(3, handling, t0 + 10ms);
  table.enter(3, answering, t0 + 10ms);
  table.enter(3, idle, t0 + 20ms);
  EXPECT_FALSE(table.add(4, t0 + 200ms).admitted);

  const auto now = t0 + ConnectionTable::kFreshWait;
  EXPECT_EQ(table.roomAt(now), now);
  auto admission = table.add(4, now);
  EXPECT_TRUE(admission.admitted);
  EXPECT_EQ(admission.evicted, 2u);
  EXPECT_EQ(table.live(), 3u);
  // The answered connection keeps its place longer than the new one, which has had no answer.
  EXPECT_EQ(table.roomAt(now), now + ConnectionTable::kFreshWait);
  EXPECT_EQ(table.add(5, now + ConnectionTable::kFreshWait).evicted, 4u);
  // Both 3 (answered at 20 ms) and 5 (fresh since now + kFreshWait) have waited long enough.
  const auto later =
      std::max(t0 + 20ms + ConnectionTable::kAnsweredWait, now + 2 * ConnectionTable::kFreshWait);
  EXPECT_EQ(table.add(6, later).evicted, 3u);
  EXPECT_EQ(table.add(7, later).evicted, 5u);

  // A connection chosen to make room no longer counts, also when it moves on before it closes.
  table.enter(2, idle, later);
  EXPECT_EQ(table.add(8, later + ConnectionTable::kFreshWait).evicted, 6u);
  table.remove(2);
  table.remove(3);
  EXPECT_EQ(table.live(), 3u);
}

TEST(ConnectionTable, ConnectionsBeingHandledAreNeverClosedToMakeRoom) {
  ConnectionTable table(2);
  ASSERT_TRUE(table.add(1, t0).admitted);
  ASSERT_TRUE(table.add(2, t0).admitted);
  table.enter(1, handling, t0);
  table.enter(2, handling, t0);
  EXPECT_EQ(table.roomAt(t0 + 1h), Clock::time_point::max());
  EXPECT_FALSE(table.add(3, t0 + 1h).admitted);
  table.enter(2, answering, t0 + 1h);  // waiting for the client to take its answer
  const auto now = t0 + 1h + ConnectionTable::kAnsweredWait;
  auto admission = table.add(3, now);
  EXPECT_TRUE(admission.admitted);
  EXPECT_EQ(admission.evicted, 2u);
  table.remove(1);
  EXPECT_EQ(table.roomAt(now), now);
  EXPECT_EQ(table.add(4, now).evicted, std::nullopt);
}

TEST(ConnectionTable, OnlyConnectionsWaitingForARequestAreIdle) {
  ConnectionTable table(8);
  for (uint64_t id : {1, 2, 3, 4}) ASSERT_TRUE(table.add(id, t0).admitted);
  table.enter(2, receiving, t0);
  table.enter(3, handling, t0);
  table.enter(4, handling, t0);
  table.enter(4, answering, t0);
  EXPECT_EQ(table.idle(), std::vector<uint64_t>{1});
  table.remove(1);
  EXPECT_TRUE(table.idle().empty());
  for (uint64_t id : {2, 3, 4}) table.remove(id);
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace velmo::cmd
