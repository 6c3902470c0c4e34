/*
 * Checks that an Error keeps its kind while wrap puts context before its text.
 */
#include <gtest/gtest.h>

#include "common/result.hpp"

namespace velmo {
namespace {

TEST(Error, WrappingKeepsKindThroughEveryLayer) {
  Error inner("dial tcp 10.0.0.1:443: connection refused", ErrorKind::networkOperation);
  // The last wrap ends up outermost, so the text starts with "tunnel".
  Error outer = inner.wrap("proxy").wrap("start").wrap("tunnel");
  EXPECT_EQ(outer.text(), "tunnel: start: proxy: dial tcp 10.0.0.1:443: connection refused");
  EXPECT_TRUE(outer.is(ErrorKind::networkOperation));
  // wrap leaves the error it is called on unchanged.
  EXPECT_EQ(inner.text(), "dial tcp 10.0.0.1:443: connection refused");
}

TEST(Error, SystemErrorCarriesOperationAndMessage) {
  Error e = Error::fromErrno("open /x", ENOENT);
  EXPECT_EQ(e.text(), "open /x: No such file or directory");
  EXPECT_TRUE(e.is(ErrorKind::other));
}

}  // namespace
}  // namespace velmo
