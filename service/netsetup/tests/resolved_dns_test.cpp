// The systemd-resolved calls against a stand-in for resolved on a private D-Bus daemon: the method
// signatures, the values, and the choice between resolved and the resolv.conf file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "service/netsetup/dns_linux.hpp"
#include "service/netsetup/tests/fake_resolved.hpp"
#include "tests/support/temp_dir.hpp"

namespace velmo::netsetup {
namespace {

using namespace ::testing;
using fakes::FakeResolved;
using fakes::PrivateBus;

class ResolvedDns : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a bus
  // that did not start.
  void SetUp() override { ASSERT_THAT(bus.address, StartsWith("unix:")); }
  PrivateBus bus;
  const IpAddress servers[2] = {*IpAddress::parse("10.66.0.1"), *IpAddress::parse("fd66::1")};
};

TEST_F(ResolvedDns, SetsServersRoutesAllDomainsAndMakesTheLinkTheDefault) {
  FakeResolved resolved(bus.address);
  ASSERT_TRUE(resolved.ready);
  auto dns = makeResolvedDns(bus.address);
  auto applied = dns->apply(5, servers);
  ASSERT_TRUE(applied) << applied.error().text();
  // ElementsAre demands exactly these three calls in this order. The 5 is the interface index
  // given to apply, and "~." is resolved's routing domain for the DNS root, which matches every
  // name.
  EXPECT_THAT(resolved.calls(), ElementsAre("SetLinkDNS 5 10.66.0.1 fd66::1", "SetLinkDomains 5 ~.",
                                            "SetLinkDefaultRoute 5 yes"));
  // An empty server list on a configured link undoes the settings: the last recorded call must be
  // the revert of the same link.
  ASSERT_TRUE(dns->apply(5, {}));
  EXPECT_EQ(resolved.calls().back(), "RevertLink 5");
}

TEST_F(ResolvedDns, RefusalCarriesResolvedsMessage) {
  FakeResolved resolved(bus.address);
  ASSERT_TRUE(resolved.ready);
  auto applied = makeResolvedDns(bus.address)->apply(99, servers);
  ASSERT_FALSE(applied);
  // The expected text names the D-Bus method that failed before the service's own message, so a
  // refusal can be traced to its step.
  EXPECT_EQ(applied.error().text(), "systemd-resolved SetLinkDNS: Link 99 not known");
}

TEST_F(ResolvedDns, SystemChoiceFollowsWhetherResolvedRuns) {
  const test_support::TempDir temporary("velmo-resolved");
  const auto file = temporary.path() / "resolv.conf";
  std::ofstream(file) << "nameserver 192.0.2.53\n";
  {
    FakeResolved resolved(bus.address);
    ASSERT_TRUE(resolved.ready);
    ASSERT_TRUE(makeSystemDns(file, bus.address)->apply(5, servers));
    EXPECT_THAT(resolved.calls(), SizeIs(3));
    // With resolved running, the file must keep its bytes even though apply succeeded.
    EXPECT_EQ(test_support::runShell("cat " + file.string() + " 2>&1").output, "nameserver 192.0.2.53\n");
  }
  auto dns = makeSystemDns(file, bus.address);
  ASSERT_TRUE(dns->apply(5, servers));
  EXPECT_THAT(test_support::runShell("cat " + file.string() + " 2>&1").output,
              HasSubstr("nameserver 10.66.0.1\n"));
  dns->restore();
  EXPECT_EQ(test_support::runShell("cat " + file.string() + " 2>&1").output, "nameserver 192.0.2.53\n");
}

}  // namespace
}  // namespace velmo::netsetup
