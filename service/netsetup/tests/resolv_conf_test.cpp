// The managed resolv.conf: replaced while the tunnel is up, then exactly the earlier state again, whether
// that was a file, a symlink to a resolver manager's file, or nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "service/netsetup/dns_linux.hpp"
#include "tests/support/temp_dir.hpp"

namespace velmo::netsetup {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A file that cannot be opened gives the same empty string as an empty file, so tests that care
// about absence look at the path's status instead. Symlinks are followed.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ResolvConf : public ::testing::Test {
 protected:
  // Runs the full cycle on whatever state the test has put at `file`. The callback runs after both
  // restores, so it may only inspect and not change anything. A failed ASSERT here leaves this
  // helper only, not the test that called it, which is why the tests call it last.
  void applyAndRestore(const std::function<void()>& expectRestored) {
    auto dns = makeResolvConfDns(file);
    const IpAddress servers[] = {*IpAddress::parse("10.66.0.1"), *IpAddress::parse("fd66::1")};
    ASSERT_TRUE(dns->apply(5, servers));
    // symlink_status looks at the path itself without following it, so this shows that a link was
    // replaced and not written through.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_THAT(readFile(file), HasSubstr("nameserver 10.66.0.1\nnameserver fd66::1\n"));
    const IpAddress second[] = {*IpAddress::parse("10.66.0.9")};
    ASSERT_TRUE(dns->apply(5, second));  // a second apply must not take our file for the original
    dns->restore();
    expectRestored();
    dns->restore();  // twice is harmless
    expectRestored();
  }

  test_support::TempDir temporary{"velmo-resolv"};
  // Members are initialised in declaration order, and each path here is built from the member
  // above it, so the three must stay in this order.
  fs::path dir = temporary.path();
  fs::path file = dir / "resolv.conf";
};

TEST_F(ResolvConf, RegularFileComesBack) {
  std::ofstream(file) << "nameserver 192.0.2.53\nsearch example.net\n";
  applyAndRestore([&] { EXPECT_EQ(readFile(file), "nameserver 192.0.2.53\nsearch example.net\n"); });
}

TEST_F(ResolvConf, SymlinkComesBackAndItsTargetIsNeverWritten) {
  std::ofstream(dir / "stub-resolv.conf") << "nameserver 127.0.0.53\n";
  fs::create_symlink("stub-resolv.conf", file);
  applyAndRestore([&] {
    // read_symlink throws when the path is not a link, so this check has to end the lambda first.
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(fs::read_symlink(file), "stub-resolv.conf");
    EXPECT_EQ(readFile(dir / "stub-resolv.conf"), "nameserver 127.0.0.53\n");
  });
}

TEST_F(ResolvConf, MissingFileIsRemovedAgain) {
  // Because the link itself is examined, even a dangling symlink left behind would count as
  // existing and fail the test.
  applyAndRestore([&] { EXPECT_FALSE(fs::exists(fs::symlink_status(file))); });
}

TEST_F(ResolvConf, EarlierStateComesBackAfterARunThatNeverRestored) {
  const IpAddress servers[] = {*IpAddress::parse("10.66.0.1")};
  auto crashAndRecover = [&] {
    // The temporary object is gone at the end of this statement without restore() being called.
    // The next object is given nothing but the same path.
    ASSERT_TRUE(makeResolvConfDns(file)->apply(5, servers));  // the service dies with the tunnel up
    auto next = makeResolvConfDns(file);
    ASSERT_TRUE(next->apply(5, servers));
    next->restore();
  };

  std::ofstream(file) << "nameserver 192.0.2.53\n";
  crashAndRecover();
  EXPECT_EQ(readFile(file), "nameserver 192.0.2.53\n");

  fs::remove(file);
  // The target does not exist in this test, so the link dangles. Its stored text must still come
  // back.
  fs::create_symlink("stub-resolv.conf", file);
  crashAndRecover();
  EXPECT_EQ(fs::read_symlink(file), "stub-resolv.conf");

  fs::remove(file);
  crashAndRecover();
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

TEST_F(ResolvConf, NoServersLeavesTheFileAlone) {
  std::ofstream(file) << "nameserver 192.0.2.53\n";
  auto dns = makeResolvConfDns(file);
  ASSERT_TRUE(dns->apply(5, {}));
  EXPECT_EQ(readFile(file), "nameserver 192.0.2.53\n");
}

TEST_F(ResolvConf, UnwritableDirectoryIsAnErrorNamingThePath) {
  // The parent directory is never created, so the failure does not depend on permissions and also
  // occurs when the tests run as root.
  auto dns = makeResolvConfDns(dir / "missing" / "resolv.conf");
  const IpAddress servers[] = {*IpAddress::parse("10.66.0.1")};
  auto result = dns->apply(5, servers);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().text(), HasSubstr("missing/resolv.conf"));
}

}  // namespace
}  // namespace velmo::netsetup
