// The Linux network setup for real, inside a namespace of the test's own:
//
//   namespace velmo-ns-<pid>-<n>
//   +------------------------------------------------------------------------------+
//   |  phy0p ==veth== phy0  192.0.2.2/24   2001:db8:1::2/64                        |
//   |                       default via 192.0.2.1  and 2001:db8:1::1, metric 100   |
//   |  phy1p ==veth== phy1  198.18.0.2/24  2001:db8:2::2/64                        |
//   |                       default via 198.18.0.1 and 2001:db8:2::1, metric 200   |
//   |  velmo0  TUN device opened by the test (the tunnel)                          |
//   +------------------------------------------------------------------------------+
//
// The node is 203.0.113.10 or 2001:db8:ffff::10. The gateways do not exist and no packet is sent: the
// tests look only at routes, addresses, the resolver file and the firewall table.

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/firewall/firewall.hpp"
#include "service/netsetup/network_os_linux.hpp"
#include "service/netsetup/network_setup.hpp"
#include "service/netsetup/tests/fake_resolved.hpp"
#include "tests/support/network_namespace.hpp"

namespace velmo::netsetup {
namespace {

using namespace fakes;
using namespace ::testing;
using namespace std::chrono_literals;

// Both helpers dereference the parse result unchecked, so they are for well-formed literals only.
IpAddress ip(std::string_view text) { return *IpAddress::parse(text); }
IpPrefix prefix(std::string_view text) { return *IpPrefix::parse(text); }

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts route-table reads, so a test can see whether a re-pin happened at all.
class CountingNetworkOs final : public NetworkOs {
 public:
  // The counter belongs to the fixture and is held by reference, so a test can still read it after
  // the wrapper has moved into the setup.
  CountingNetworkOs(std::unique_ptr<NetworkOs> inner, std::atomic<int>& reads)
      : _inner(std::move(inner)), _reads(reads) {}
  Result<std::optional<TunnelInterface>> findAdapter(std::string_view name) override {
    return _inner->findAdapter(name);
  }
  Result<ResolvedTunnel> resolveTunnel(const TunnelInterface& t) override { return _inner->resolveTunnel(t); }
  Result<std::vector<RouteRow>> routeTable(IpFamily family) override {
    // Counted before the call is forwarded, so a read that fails counts too.
    ++_reads;
    return _inner->routeTable(family);
  }
  Result<RouteAdded> addHostRoute(const PinnedRoute& r) override { return _inner->addHostRoute(r); }
  Result<> deleteHostRoute(const PinnedRoute& r) override { return _inner->deleteHostRoute(r); }
  Result<bool> hasFamily(InterfaceId t, IpFamily f) override { return _inner->hasFamily(t, f); }
  Result<> setAddresses(InterfaceId t, IpFamily f, std::span<const IpPrefix> p) override {
    return _inner->setAddresses(t, f, p);
  }
  Result<> setDefaultRoute(InterfaceId t, IpFamily f) override { return _inner->setDefaultRoute(t, f); }
  Result<> setInterfaceParameters(InterfaceId t, IpFamily f, int mtu) override {
    return _inner->setInterfaceParameters(t, f, mtu);
  }
  Result<> setDnsServers(InterfaceId t, IpFamily f, std::span<const IpAddress> s) override {
    return _inner->setDnsServers(t, f, s);
  }
  void restoreDns() override { _inner->restoreDns(); }
  std::vector<std::string> removeLeftovers(std::string_view name) override {
    return _inner->removeLeftovers(name);
  }
  Result<std::unique_ptr<RouteWatch>> watchRoutes(RouteChangeHandler h) override {
    return _inner->watchRoutes(std::move(h));
  }

 private:
  std::unique_ptr<NetworkOs> _inner;
  std::atomic<int>& _reads;
};

// The system's kill switch, refusing to switch on while the test says so.
class RefusingFirewall final : public FirewallSwitch {
 public:
  explicit RefusingFirewall(std::atomic<bool>& refuse) : _inner(makeSystemFirewall()), _refuse(refuse) {}
  Result<> enable(const TunnelInterface& t, std::span<const IpAddress> d,
                  std::span<const IpAddress> p) override {
    // The refusal comes before the real firewall is touched. Only enable is refused, so block and
    // disable keep working for the cleanup that follows.
    if (_refuse) return fail("refused by the test");
    return _inner->enable(t, d, p);
  }
  Result<> block(std::span<const IpAddress> p) override { return _inner->block(p); }
  Result<> disable() override { return _inner->disable(); }

 private:
  std::unique_ptr<FirewallSwitch> _inner;
  std::atomic<bool>& _refuse;
};

constexpr const char* kOriginalResolvConf = "nameserver 192.0.2.53\n";

class NetsetupNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp with setup still null and tunFd still -1, the two values
    // TearDown checks before it releases anything.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    ASSERT_TRUE(ns.ok());
    // The order matters: an address must be on its link before the default route, because the
    // kernel refuses a gateway that no connected subnet reaches. nodad makes the IPv6 addresses
    // usable at once instead of leaving them tentative. Metric 100 on phy0 against 200 on phy1
    // makes phy0 the expected choice in both families.
    for (const char* command :
         {"link add phy0 type veth peer name phy0p", "link add phy1 type veth peer name phy1p",
          "link set phy0 up", "link set phy0p up", "link set phy1 up", "link set phy1p up",
          "addr add 192.0.2.2/24 dev phy0", "addr add 198.18.0.2/24 dev phy1",
          "-6 addr add 2001:db8:1::2/64 dev phy0 nodad", "-6 addr add 2001:db8:2::2/64 dev phy1 nodad",
          "route add default via 192.0.2.1 dev phy0 metric 100",
          "route add default via 198.18.0.1 dev phy1 metric 200",
          "-6 route add default via 2001:db8:1::1 dev phy0 metric 100",
          "-6 route add default via 2001:db8:2::1 dev phy1 metric 200"}) {
      ASSERT_TRUE(ns.ipOk(command)) << command;
    }
    std::ofstream(ns.resolvConf()) << kOriginalResolvConf;

    // Opened on the namespace's thread, because a TUN device belongs to the network namespace of
    // the thread that opens it. The device is not made persistent, so the interface lives only as
    // long as this descriptor.
    tunFd = ns.run([] {
      int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
      if (fd < 0) return -1;
      ifreq request{};
      request.ifr_flags = IFF_TUN | IFF_NO_PI;
      // The struct is zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
      // terminated.
      std::strncpy(request.ifr_name, "velmo0", IFNAMSIZ - 1);
      if (::ioctl(fd, TUNSETIFF, &request) < 0) {
        ::close(fd);
        return -1;
      }
      return fd;
    });
    ASSERT_GE(tunFd, 0);
    tunnel.name = "velmo0";
    tunnel.index = ns.run([] { return ::if_nametoindex("velmo0"); });
    ASSERT_NE(tunnel.index, 0u);

    // Built on the namespace's thread, so that a socket opened during construction belongs to this
    // namespace and not to the machine's own.
    setup = ns.run([this] {
      auto os = makeLinuxNetworkOs(makeResolvConfDns(ns.resolvConf()));
      EXPECT_TRUE(os) << os.error().text();
      return std::make_unique<NetworkSetup>(std::make_unique<CountingNetworkOs>(std::move(*os), routeReads),
                                            std::make_unique<RefusingFirewall>(refuseFirewall),
                                            makeThreadTimers());
    });
    // Taken once the links are complete and before any setup runs, so a later comparison shows
    // both routes left behind and routes wrongly removed.
    routesBefore = routes();
  }

  void TearDown() override {
    // The setup is destroyed inside the namespace and before the descriptor closes, so its cleanup
    // still finds the tunnel interface.
    if (setup) ns.run([this] { setup.reset(); });
    if (tunFd >= 0) ::close(tunFd);
  }

  // By default both families get an address and a DNS server, so tests that pass only a node
  // address configure a dual-stack tunnel.
  Result<> start(std::string_view server,
                 std::vector<IpPrefix> prefixes = {prefix("10.66.0.2/32"), prefix("fd66::2/128")},
                 std::vector<IpAddress> dns = {ip("10.66.0.1"), ip("fd66::1")}) {
    return ns.run([&] { return setup->setupNetwork(tunnel, ip(server), prefixes, dns, 1380); });
  }
  void stop() {
    ns.run([this] { setup->teardownNetwork(); });
  }

  // The namespace's routes of both families outside the tunnel, which keeps its own until it closes.
  std::string routes() {
    std::string all = ns.ip("route show table main").output + ns.ip("-6 route show table main").output;
    std::string kept;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("velmo0") == std::string::npos) kept += line + "\n";
    }
    return kept;
  }
  bool firewallTablePresent() {
    return test_support::runShell(ns.exec("nft list tables 2>&1")).output.find("velmo") != std::string::npos;
  }
  // A colon marks an IPv6 address, which needs ip's -6 flag. The command lists entries for exactly
  // this host and does no lookup, so the result is empty when only a default route would carry the
  // traffic.
  std::string hostRoute(std::string_view server) {
    return ns
        .ip(std::string(server.find(':') == std::string_view::npos ? "" : "-6 ") + "route show " +
            std::string(server))
        .output;
  }

  // Declared first so that it is destroyed last, after the members that were used inside it.
  test_support::NetworkNamespace ns{"ns"};
  int tunFd = -1;
  TunnelInterface tunnel;
  // This counter and the flag below come before setup, so they outlive the wrappers that hold
  // references to them.
  std::atomic<int> routeReads{0};
  std::atomic<bool> refuseFirewall{false};
  std::unique_ptr<NetworkSetup> setup;
  std::string routesBefore;
};

// One address family's case: the node to reach, the text expected in ip's output before and after
// the change, and the command that causes the change.
struct Node {
  const char* server;
  const char* viaCheap;      // the host route through phy0
  const char* cheaperLater;  // the command that makes phy1 the cheaper link
  const char* viaPhy1;
  // Makes gtest name the server address in a failure instead of dumping the struct's bytes.
  friend void PrintTo(const Node& node, std::ostream* out) { *out << node.server; }
};

// Runs the same bodies once for each address family, every time on a newly built fixture and
// namespace.
class PinTest : public NetsetupNetns, public WithParamInterface<Node> {};

// The node lies in neither link's subnet, so only a default route can lead to it, and phy0's
// metric of 100 beats phy1's 200. The host route must therefore use phy0's gateway.
TEST_P(PinTest, PinsThroughTheCheaperLinkAndTearsDownCleanly) {
  const Node& node = GetParam();
  auto started = start(node.server);
  ASSERT_TRUE(started) << started.error().text();

  EXPECT_THAT(hostRoute(node.server), HasSubstr(node.viaCheap));
  EXPECT_THAT(ns.ip("-4 addr show dev velmo0").output, HasSubstr("inet 10.66.0.2/32"));
  EXPECT_THAT(ns.ip("-6 addr show dev velmo0").output, HasSubstr("inet6 fd66::2/128"));
  EXPECT_THAT(ns.ip("-6 addr show dev velmo0").output, Not(HasSubstr("fe80")));
  // No metric is printed because it is 0, which ranks ahead of phy0's 100. Traffic to the node
  // still avoids the tunnel, since its host route is more specific than any default.
  EXPECT_EQ(ns.ip("route show dev velmo0").output, "default proto static scope link \n");
  // IPv6 needs an explicit 1: the kernel turns a metric of 0 into 1024, which would lose to phy0's
  // 100.
  EXPECT_EQ(ns.ip("-6 route show dev velmo0").output, "default proto static metric 1 pref medium\n");
  EXPECT_THAT(ns.ip("link show dev velmo0").output, HasSubstr("mtu 1380"));
  // The two servers must stand next to each other in the order given; what surrounds them in the
  // file is left open.
  EXPECT_EQ(readFile(ns.resolvConf()).find("nameserver 10.66.0.1\nnameserver fd66::1\n") != std::string::npos,
            true)
      << readFile(ns.resolvConf());
  EXPECT_TRUE(firewallTablePresent());

  stop();
  EXPECT_EQ(hostRoute(node.server), "");
  EXPECT_FALSE(firewallTablePresent());
  EXPECT_EQ(readFile(ns.resolvConf()), kOriginalResolvConf);
  // The snapshot holds the physical default routes, so this also fails if teardown removed a route
  // that the setup did not add.
  EXPECT_EQ(routes(), routesBefore);
}

TEST_P(PinTest, PinFollowsTheCheaperLinkAboutASecondAfterTheLastChange) {
  const Node& node = GetParam();
  ASSERT_TRUE(start(node.server));
  // Taken before the command runs, so the time spent in the ip process adds to the measured delay
  // and cannot make a correct debounce look too short.
  const auto changed = std::chrono::steady_clock::now();
  ASSERT_TRUE(ns.ipOk(node.cheaperLater));
  // The ten seconds only bound a failing run; a passing one leaves the loop within about 50 ms of
  // seeing the new route.
  auto deadline = changed + 10s;
  while (hostRoute(node.server).find(node.viaPhy1) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_THAT(hostRoute(node.server), HasSubstr(node.viaPhy1));
  // The debounce never moves the route sooner than its delay after the change.
  EXPECT_GE(std::chrono::steady_clock::now() - changed, kRepinDelay);
}

// The name generator takes index 0 for IPv4, so the order of the nodes must match it. In both,
// metric 50 on phy1 undercuts phy0's 100.
INSTANTIATE_TEST_SUITE_P(
    Families, PinTest,
    Values(Node{"203.0.113.10", "via 192.0.2.1 dev phy0",
                "route add default via 198.18.0.1 dev phy1 metric 50", "via 198.18.0.1 dev phy1"},
           Node{"2001:db8:ffff::10", "via 2001:db8:1::1 dev phy0",
                "-6 route add default via 2001:db8:2::1 dev phy1 metric 50", "via 2001:db8:2::1 dev phy1"}),
    [](const auto& param) { return param.index == 0 ? std::string("IPv4") : std::string("IPv6"); });

// The kernel drops the pinned route with its interface's address and does not bring it back with the
// address; the re-pin must. A new gateway on the same interface moves it.
TEST_F(NetsetupNetns, PinnedRouteComesBackWithItsInterfaceAndFollowsANewGateway) {
  // With phy1's default gone, phy0 is the only way out for IPv4, so losing its address leaves no
  // link to fail over to.
  ASSERT_TRUE(ns.ipOk("route del default via 198.18.0.1 dev phy1 metric 200"));
  ASSERT_TRUE(start("203.0.113.10"));
  // Returns the route as last seen even after a timeout, so a failed expectation shows what was
  // there instead.
  auto waitForHostRoute = [&](std::string_view wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (hostRoute("203.0.113.10").find(wanted) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    return hostRoute("203.0.113.10");
  };
  ASSERT_THAT(hostRoute("203.0.113.10"), HasSubstr("via 192.0.2.1 dev phy0"));

  ASSERT_TRUE(ns.ipOk("addr del 192.0.2.2/24 dev phy0"));
  ASSERT_EQ(hostRoute("203.0.113.10"), "");
  // The extra 200 ms let the delayed attempt run and fail first. Recovery must then come from the
  // later changes, not from an attempt that was still waiting.
  std::this_thread::sleep_for(kRepinDelay + 200ms);  // the re-pin finds no default route at all
  // Removing phy0's last IPv4 address also took its default route away, so both have to be put
  // back.
  ASSERT_TRUE(ns.ipOk("addr add 192.0.2.2/24 dev phy0"));
  ASSERT_TRUE(ns.ipOk("route add default via 192.0.2.1 dev phy0 metric 100"));
  EXPECT_THAT(waitForHostRoute("via 192.0.2.1 dev phy0"), HasSubstr("via 192.0.2.1 dev phy0"));

  // Interface and metric stay the same and only the gateway moves from .1 to .254. A re-pin that
  // compared interfaces alone would miss it.
  ASSERT_TRUE(ns.ipOk("route replace default via 192.0.2.254 dev phy0 metric 100"));
  EXPECT_THAT(waitForHostRoute("via 192.0.2.254 dev phy0"), HasSubstr("via 192.0.2.254 dev phy0"));
}

TEST_F(NetsetupNetns, OfEqualCostsTheFirstInTheTableWins) {
  ASSERT_TRUE(ns.ipOk("route del default via 198.18.0.1 dev phy1 metric 200"));
  // Both links cost 100 in each round, so position alone decides. Appended, phy1's route stands
  // behind phy0's and phy0 wins; prepended, it stands in front and phy1 wins.
  const std::pair<const char*, const char*> cases[] = {{"append", "via 192.0.2.1 dev phy0"},
                                                       {"prepend", "via 198.18.0.1 dev phy1"}};
  for (const auto& [where, expected] : cases) {
    ASSERT_TRUE(ns.ipOk(std::string("route ") + where + " default via 198.18.0.1 dev phy1 metric 100"));
    auto started = start("203.0.113.10");
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_THAT(hostRoute("203.0.113.10"), HasSubstr(expected)) << where;
    stop();
    // Back to phy0's route alone, so the next round does not start with two defaults.
    ASSERT_TRUE(ns.ipOk("route del default via 198.18.0.1 dev phy1 metric 100"));
  }
}

TEST_F(NetsetupNetns, OnlyPhysicalDefaultRouteChangesRepinAndOnlyWhileSetUp) {
  ASSERT_TRUE(start("203.0.113.10"));
  // The setup reads the table itself, so the baseline is taken after it and only later reads make
  // a difference.
  const int reads = routeReads;
  // Metric 7 is cheaper than both physical links, but a pin that followed it would send the
  // tunnel's own packets into the tunnel.
  ASSERT_TRUE(ns.ipOk("route add default dev velmo0 metric 7"));
  ASSERT_TRUE(ns.ipOk("-6 route add default dev velmo0 metric 7"));
  // Nothing signals that a re-pin did not happen, so the test waits past the debounce before it
  // compares the counts.
  std::this_thread::sleep_for(kRepinDelay + 500ms);
  EXPECT_EQ(routeReads, reads);

  // Metric 300 is dearer than phy0's 100, so the pin has no reason to move. Only the read count
  // shows that the change was looked at.
  ASSERT_TRUE(ns.ipOk("route add default via 198.18.0.1 dev phy1 metric 300"));  // a physical change does
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (routeReads == reads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_GT(routeReads, reads);

  stop();  // the watch goes with the setup
  // A new baseline, because the re-pin above has already raised the count.
  const int afterTeardown = routeReads;
  ASSERT_TRUE(ns.ipOk("route del default via 198.18.0.1 dev phy1 metric 300"));
  std::this_thread::sleep_for(kRepinDelay + 500ms);
  EXPECT_EQ(routeReads, afterTeardown);
}

TEST_F(NetsetupNetns, NodeOfAFamilyWithoutDefaultRouteIsNoInternetAndLeavesNothing) {
  // IPv4 keeps its default routes, so the error must depend on the node's family and not on
  // whether the machine has some way out.
  ASSERT_TRUE(ns.ipOk("-6 route flush default"));
  // The fixture's snapshot still contains the IPv6 defaults just flushed, so it has to be taken
  // again.
  routesBefore = routes();
  auto started = start("2001:db8:ffff::10");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "нет подключения к интернету");
  EXPECT_TRUE(started.error().is(ErrorKind::noInternet));
  EXPECT_EQ(routes(), routesBefore);
  // The text matches inet6 lines as well, so this rules out an address of either family.
  EXPECT_EQ(ns.ip("addr show dev velmo0").output.find("inet"), std::string::npos);
  EXPECT_EQ(readFile(ns.resolvConf()), kOriginalResolvConf);
  EXPECT_FALSE(firewallTablePresent());
}

TEST_F(NetsetupNetns, FailureAtTheLastStepTakesEverythingBack) {
  // The kill switch is switched on after everything else, so at the refusal the host route,
  // addresses, DNS and watch all exist and have to be undone.
  refuseFirewall = true;
  auto started = start("203.0.113.10");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "брандмауэр: refused by the test");
  EXPECT_FALSE(firewallTablePresent());
  EXPECT_EQ(hostRoute("203.0.113.10"), "");
  EXPECT_EQ(readFile(ns.resolvConf()), kOriginalResolvConf);
  const int reads = routeReads;
  // At metric 50 phy1 would become the cheapest link, so a watch left behind would cause another
  // table read.
  ASSERT_TRUE(ns.ipOk("route add default via 198.18.0.1 dev phy1 metric 50"));
  std::this_thread::sleep_for(kRepinDelay + 500ms);
  EXPECT_EQ(routeReads, reads);  // no watch is left either
}

TEST_F(NetsetupNetns, ExistingPinnedRouteIsAcceptedAndRemovedAtTeardown) {
  // The first route equals the one the setup adds itself. The second leads through the dearer
  // link, and the node must still end up behind phy0.
  for (const char* existing : {"via 192.0.2.1 dev phy0", "via 198.18.0.1 dev phy1"}) {
    ASSERT_TRUE(ns.ipOk(std::string("route add 203.0.113.10/32 ") + existing));
    auto started = start("203.0.113.10");
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_THAT(hostRoute("203.0.113.10"), StartsWith("203.0.113.10 via 192.0.2.1 dev phy0")) << existing;
    stop();
    // No route to the node may survive, not even the one the test added, or the next round's add
    // would start from a different table.
    EXPECT_EQ(hostRoute("203.0.113.10"), "");
  }
}

TEST_F(NetsetupNetns, BadInterfaceIsRefusedAndChangesNothing) {
  // In order: an index that does not exist, a name and an index that belong to different
  // interfaces, the loopback, and neither name nor index.
  for (TunnelInterface bad :
       {TunnelInterface{.name = "", .index = 9999}, TunnelInterface{.name = "phy0", .index = tunnel.index},
        TunnelInterface{.name = "lo"}, TunnelInterface{}}) {
    auto started = ns.run([&] {
      const IpPrefix prefixes[] = {prefix("10.66.0.2/32")};
      return setup->setupNetwork(bad, ip("203.0.113.10"), prefixes, {}, 1380);
    });
    ASSERT_FALSE(started) << bad.name;
    EXPECT_THAT(started.error().text(), StartsWith("неверный интерфейс туннеля: "));
    EXPECT_EQ(routes(), routesBefore);
    EXPECT_EQ(hostRoute("203.0.113.10"), "");
  }
}

TEST_F(NetsetupNetns, TunnelWithoutIpv6IsConfiguredForIpv4Only) {
  // The default start still passes an IPv6 prefix and DNS server, so the setup has to succeed by
  // skipping that family instead of failing on it.
  ASSERT_EQ(test_support::runShell(ns.exec("sysctl -q -w net.ipv6.conf.velmo0.disable_ipv6=1")).status, 0);
  auto started = start("203.0.113.10");
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_THAT(ns.ip("-4 addr show dev velmo0").output, HasSubstr("inet 10.66.0.2/32"));
  EXPECT_EQ(ns.ip("-6 addr show dev velmo0").output, "");
  EXPECT_EQ(ns.ip("-6 route show dev velmo0").output, "");
}

TEST_F(NetsetupNetns, TunnelGivenByIndexReachesTheFirewallWithItsName) {
  // Only the index identifies the tunnel now. The quoted name in the ruleset shows that the setup
  // looked it up before it called the firewall.
  tunnel.name.clear();
  auto started = start("203.0.113.10");
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_THAT(test_support::runShell(ns.exec("nft list ruleset 2>&1")).output, HasSubstr("\"velmo0\""));
}

TEST_F(NetsetupNetns, ResolvedOutsideTheNamespaceIsLeftAlone) {
  PrivateBus bus;
  FakeResolved resolved(bus.address);
  ASSERT_TRUE(resolved.ready);
  // Interface indexes are counted per namespace, so velmo0's index would mean some other interface
  // to a resolver service running outside. The servers must go into the resolver file instead, and
  // the fake must record no call.
  auto applied = ns.run([&] {
    const IpAddress servers[] = {ip("10.66.0.1")};
    return makeSystemDns(ns.resolvConf(), bus.address)->apply(tunnel.index, servers);
  });
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_THAT(resolved.calls(), IsEmpty());
  EXPECT_THAT(readFile(ns.resolvConf()), HasSubstr("nameserver 10.66.0.1\n"));
}

// What a killed run leaves: a persistent adapter with the service's alias, its pinned route (marked by its
// protocol) and our resolver file. Someone else's host route stays.
TEST_F(NetsetupNetns, LeftoversOfAKilledRunAreRemovedOnceEach) {
  ASSERT_TRUE(ns.ipOk("tuntap add dev velmoold mode tun"));
  ASSERT_TRUE(ns.ipOk("link set velmoold alias \"velmo VPN\""));
  ASSERT_TRUE(ns.ipOk("route add 203.0.113.10/32 via 192.0.2.1 dev phy0 proto 86"));
  // This route lacks the protocol mark, which is the one thing that sets it apart from the
  // leftover above apart from its address.
  ASSERT_TRUE(ns.ipOk("route add 203.0.113.11/32 via 192.0.2.1 dev phy0"));
  std::ofstream(ns.resolvConf())
      << "nameserver 10.66.0.1\n#velmo-original content 6e616d657365727665722031302e302e302e310a\n";

  // This setup has not been started, so what it removes and restores must be recognised from the
  // system's state alone.
  auto lines = ns.run([this] { return setup->removeLeftovers(); });
  EXPECT_THAT(lines, UnorderedElementsAre(HasSubstr("удалён адаптер туннеля velmoold"),
                                          HasSubstr("удалён маршрут к серверу 203.0.113.10/32 via 192.0.2.1"),
                                          HasSubstr("восстановлен " + ns.resolvConf().string())));
  EXPECT_EQ(readFile(ns.resolvConf()), "nameserver 10.0.0.1\n");
  EXPECT_EQ(hostRoute("203.0.113.10"), "");
  EXPECT_NE(hostRoute("203.0.113.11"), "");
  EXPECT_FALSE(ns.ipOk("link show velmoold"));
  // A second pass finds nothing, so the cleanup can be repeated without reporting the same
  // leftover again.
  EXPECT_THAT(ns.run([this] { return setup->removeLeftovers(); }), IsEmpty());

  // A setup of this process is no leftover.
  ASSERT_TRUE(start("203.0.113.10"));
  // The live route carries the same mark as a leftover would, so the mark alone cannot decide what
  // is removed.
  EXPECT_THAT(ns.run([this] { return setup->removeLeftovers(); }), IsEmpty());
  EXPECT_NE(hostRoute("203.0.113.10"), "");
}

TEST_F(NetsetupNetns, WaitAdapterFindsTheTunnelByItsAlias) {
  // The interface velmo0 exists already, so this miss shows that an adapter without the alias is
  // not taken for the tunnel.
  auto missing = ns.run([this] { return setup->waitAdapter(0ms); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "адаптер туннеля не появился");
  ASSERT_TRUE(ns.ipOk("link set dev velmo0 alias 'velmo VPN'"));
  auto found = ns.run([this] { return setup->waitAdapter(1s); });
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->name, "velmo0");
  EXPECT_EQ(found->index, tunnel.index);
}

}  // namespace
}  // namespace velmo::netsetup
