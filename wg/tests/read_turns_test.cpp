#include "wg/read_turns.hpp"

#include <gtest/gtest.h>

namespace velmo::wg {
namespace {

// A lane reads once both its turn and its buffers have come, in either order, and only then.
TEST(ReadTurns, ALaneReadsOnlyOnceItsTurnAndItsBuffersHaveCome) {
  ReadTurns turns(2);
  // Lane 0 reads first; its admission gives lane 1 its turn, and lane 1's buffers were free all along.
  EXPECT_TRUE(turns.arrive(1));
  // Lane 0's batch leaves before lane 1 is admitted: lane 0 waits for its turn.
  EXPECT_FALSE(turns.arrive(0));
  EXPECT_TRUE(turns.arrive(0));
  // This time the turn comes first: the buffers of lane 1's last batch are still in the device.
  EXPECT_FALSE(turns.arrive(1));
  EXPECT_TRUE(turns.arrive(1));
  EXPECT_EQ(turns.next(1), 0u);
}

TEST(ReadTurns, OneLaneReadsAgainAfterItsBatchIsAdmittedAndHasLeft) {
  ReadTurns turns(1);
  EXPECT_EQ(turns.next(0), 0u);
  EXPECT_FALSE(turns.arrive(0));  // admitted: its own turn again, but its buffers are still in use
  EXPECT_TRUE(turns.arrive(0));   // the batch left
  EXPECT_FALSE(turns.arrive(0));
  EXPECT_TRUE(turns.arrive(0));
}

}  // namespace
}  // namespace velmo::wg
