#include "service/cmd/control_server_connections.hpp"

#include <gtest/gtest.h>

namespace velmo::cmd {
namespace {

using enum SessionPhase;

TEST(ConnectionTable, AtTheLimitTheConnectionWaitingLongestMakesRoom) {
  ConnectionTable table(3);
  for (uint64_t id : {1, 2, 3}) EXPECT_EQ(table.add(id).evicted, std::nullopt);
  // 1 is handled, 2 has waited since before its head for the rest of its body, 3 answered and waits again.
  table.enter(1, handling);
  table.enter(2, receiving);
  table.enter(3, handling);
  table.enter(3, answering);
  table.enter(3, idle);

  auto admission = table.add(4);
  EXPECT_TRUE(admission.admitted);
  EXPECT_EQ(admission.evicted, 2u);
  EXPECT_EQ(table.live(), 3u);
  EXPECT_EQ(table.add(5).evicted, 3u);
  EXPECT_EQ(table.add(6).evicted, 4u);
  EXPECT_EQ(table.add(7).evicted, 5u);

  // A connection chosen to make room no longer counts, also when it moves on before it closes.
  table.enter(2, idle);
  EXPECT_EQ(table.add(8).evicted, 6u);
  table.remove(2);
  table.remove(3);
  EXPECT_EQ(table.live(), 3u);
}

TEST(ConnectionTable, ConnectionsBeingHandledAreNeverClosedToMakeRoom) {
  ConnectionTable table(2);
  ASSERT_TRUE(table.add(1).admitted);
  ASSERT_TRUE(table.add(2).admitted);
  table.enter(1, handling);
  table.enter(2, handling);
  EXPECT_FALSE(table.add(3).admitted);
  table.enter(2, answering);  // waiting for the client to take its answer
  auto admission = table.add(3);
  EXPECT_TRUE(admission.admitted);
  EXPECT_EQ(admission.evicted, 2u);
  table.remove(1);
  EXPECT_EQ(table.add(4).evicted, std::nullopt);
}

TEST(ConnectionTable, OnlyConnectionsWaitingForARequestAreIdle) {
  ConnectionTable table(8);
  for (uint64_t id : {1, 2, 3, 4}) ASSERT_TRUE(table.add(id).admitted);
  table.enter(2, receiving);
  table.enter(3, handling);
  table.enter(4, handling);
  table.enter(4, answering);
  EXPECT_EQ(table.idle(), std::vector<uint64_t>{1});
  table.remove(1);
  EXPECT_TRUE(table.idle().empty());
  for (uint64_t id : {2, 3, 4}) table.remove(id);
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace velmo::cmd
