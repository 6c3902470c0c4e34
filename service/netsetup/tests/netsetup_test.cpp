// The network setup's logic on an in-memory OS: route choice, the order of the steps, cleanup after a
// failure at every step, the debounced re-pin and input checks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/netsetup/network_setup.hpp"
#include "service/netsetup/tests/fake_network_os.hpp"

namespace velmo::netsetup {
namespace {

using namespace fakes;
using namespace ::testing;
using std::chrono::milliseconds;

// The 0 is the prefix length that makes the row a default route, and false says it is not a
// loopback row. An empty cost stands for one that could not be read.
RouteRow defaultRoute(InterfaceId luid, std::string_view gateway, std::optional<uint32_t> cost) {
  return RouteRow{luid, 0, ip(gateway), false, cost};
}

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    auto timers = std::make_unique<ManualTimers>();
    // The timers move into the setup below, so this borrowed pointer is valid only while the setup
    // lives.
    clock = timers.get();
    setup.emplace(std::make_unique<FakeNetworkOs>(state), std::make_unique<FakeFirewall>(state),
                  std::move(timers));
    // For IPv4 the wired link at 35 beats wireless at 55, which is why the tests expect 10.1.0.1.
    // The last row is the only IPv6 default; its cost of 10 must not influence an IPv4 choice.
    state.table = {defaultRoute(kWireless, "192.168.1.1", 55), defaultRoute(kWired, "10.1.0.1", 35),
                   defaultRoute(kWired, "fe80::1", 10)};
  }

  Result<> start(std::vector<IpPrefix> prefixes = {prefix("10.8.0.2/32")},
                 std::vector<IpAddress> dns = {ip("10.8.0.1")}, std::string_view server = "203.0.113.9") {
    return setup->setupNetwork(tunnel, ip(server), prefixes, dns, 1420);
  }

  // Nothing this setup installs is left: no host route, no watch, no DNS change, and no firewall unless
  // the kill switch is to stay closed.
  void expectNothingLeft(bool blocking = false) {
    EXPECT_THAT(state.hostRoutes, IsEmpty());
    EXPECT_EQ(state.watches, 0);
    // A blocking kill switch also counts as on, so both flags follow the argument.
    EXPECT_EQ(state.firewallOn, blocking);
    EXPECT_EQ(state.firewallBlocking, blocking);
    EXPECT_EQ(setup->blocking(), blocking);
    EXPECT_FALSE(state.dnsApplied);
    EXPECT_EQ(setup->pinnedRoute(), std::nullopt);
  }

  // Declared before setup so that it is destroyed after the fakes built on it.
  FakeState state;
  ManualTimers* clock = nullptr;
  // Optional because it can be built only in the constructor's body, after clock has been taken
  // from the timers.
  std::optional<NetworkSetup> setup;
  TunnelInterface tunnel{.name = "velmo0", .index = static_cast<uint32_t>(kTunnel.value)};
};

TEST(BestDefaultRoute, ChoosesLowestCostAndFirstOfEqualCosts) {
  struct Case {
    const char* name;
    std::vector<RouteRow> table;
    InterfaceId expected;
  };
  // Costs are sums, so wired has 25 + 10 = 35 against 50 + 5 = 55 for wireless. In the last case
  // each skipped row would win or confuse the choice, which leaves wireless at 4000000000. That is
  // more than a signed 32-bit integer holds, so costs must be compared as unsigned.
  const Case cases[] = {
      {"wired 25+10 beats wireless 50+5",
       {defaultRoute(kWireless, "192.168.1.1", 55), defaultRoute(kWired, "10.1.0.1", 35)},
       kWired},
      {"equal costs: first listed wins",
       {defaultRoute(kWireless, "192.168.1.1", 35), defaultRoute(kWired, "10.1.0.1", 35)},
       kWireless},
      {"tunnel, loopback, non-default and unreadable rows are skipped",
       {defaultRoute(kTunnel, "0.0.0.0", 0), RouteRow{InterfaceId{1}, 0, ip("127.0.0.1"), true, 0},
        RouteRow{kWired, 8, ip("10.0.0.1"), false, 0}, defaultRoute(InterfaceId{9}, "10.9.0.1", std::nullopt),
        defaultRoute(kWireless, "192.168.1.1", 4000000000u)},
       kWireless},
  };
  for (const Case& c : cases) {
    FakeState state;
    state.table = c.table;
    FakeNetworkOs os(state);
    auto best = bestDefaultRoute(os, IpFamily::v4, kTunnel);
    ASSERT_TRUE(best) << c.name << ": " << best.error().text();
    EXPECT_EQ(best->luid, c.expected) << c.name;
  }
}

TEST(BestDefaultRoute, NoRouteIsTheNoInternetError) {
  FakeState state;
  // The wired row is usable but IPv4, so an IPv6 lookup still has to report that there is no
  // internet.
  state.table = {defaultRoute(kTunnel, "0.0.0.0", 0), defaultRoute(kWired, "10.1.0.1", 35)};
  FakeNetworkOs os(state);
  auto best = bestDefaultRoute(os, IpFamily::v6, kTunnel);
  ASSERT_FALSE(best);
  EXPECT_EQ(best.error().text(), "нет подключения к интернету");
  EXPECT_TRUE(best.error().is(ErrorKind::noInternet));

  // A table that cannot be read gives its own error, so a permission problem is not mistaken for a
  // missing connection.
  state.failures.emplace("routeTable", Error("netlink: Permission denied"));
  EXPECT_EQ(bestDefaultRoute(os, IpFamily::v4, kTunnel).error().text(),
            "таблица маршрутов: netlink: Permission denied");
}

TEST_F(SetupTest, PinsFirstThenConfiguresBothFamiliesThenWatchesThenFirewall) {
  ASSERT_TRUE(start({prefix("10.8.0.2/32"), prefix("fd00::2/128")}, {ip("10.8.0.1"), ip("fd00::1")}));
  // The host route must exist before the tunnel gets a default route, or packets to the node would
  // go into the tunnel they are meant to carry. The firewall comes last, once the steps it depends
  // on have succeeded.
  EXPECT_THAT(state.calls, ElementsAre("resolveTunnel", "routeTable v4", "addHostRoute 10.1.0.1",
                                       "hasFamily v4", "setAddresses v4 10.8.0.2/32", "setDefaultRoute v4",
                                       "setInterfaceParameters v4 1420", "setDnsServers v4 10.8.0.1",
                                       "hasFamily v6", "setAddresses v6 fd00::2/128", "setDefaultRoute v6",
                                       "setInterfaceParameters v6 1420", "setDnsServers v6 fd00::1",
                                       "watchRoutes", "EnableFirewall"));
  EXPECT_EQ(setup->pinnedRoute(), (PinnedRoute{kWired, prefix("203.0.113.9/32"), ip("10.1.0.1")}));

  setup->teardownNetwork();
  expectNothingLeft();
}

TEST_F(SetupTest, FamilyWithoutPrefixesStillGetsInterfaceSettingsAndEmptyDns) {
  // Only an IPv4 prefix is given. IPv6 still gets its MTU and an empty server list, hence a DNS
  // call with no address after the family, but no default route, since the tunnel has no address
  // there.
  ASSERT_TRUE(start());
  EXPECT_THAT(state.calls, Contains("setInterfaceParameters v6 1420"));
  EXPECT_THAT(state.calls, Contains("setDnsServers v6"));
  EXPECT_THAT(state.calls, Not(Contains("setDefaultRoute v6")));
}

TEST_F(SetupTest, AdapterWithoutIpv6SkipsTheFamily) {
  state.hasIpv6 = false;
  ASSERT_TRUE(start({prefix("10.8.0.2/32"), prefix("fd00::2/128")}));
  // The trailing space matters: it matches calls with an argument after the family, while the
  // plain "hasFamily v6" question is still allowed.
  EXPECT_THAT(state.calls, Not(Contains(HasSubstr(" v6 "))));
  EXPECT_TRUE(state.firewallOn);
}

TEST_F(SetupTest, FailureAtAnyStepLeavesNoSetup) {
  // Each pair holds the fake's name for a step and the full message, in which the setup puts its
  // own context before the "boom" of the failing call.
  const std::pair<const char*, const char*> steps[] = {
      {"addHostRoute", "маршрут к серверу: boom"},
      {"hasFamily", "интерфейс туннеля: boom"},
      {"setAddresses", "адреса туннеля: boom"},
      {"setDefaultRoute", "маршруты туннеля: boom"},
      {"setInterfaceParameters", "метрика и MTU туннеля: boom"},
      {"setDnsServers", "DNS туннеля: boom"},
      {"watchRoutes", "слежение за сетью: boom"},
      {"EnableFirewall", "брандмауэр: boom"},
  };
  for (const auto& [step, text] : steps) {
    // Exactly one step fails per round. All rounds share one setup, so each also shows that an
    // earlier failure does not get in the way of the next start.
    state.failures.clear();
    state.failures.emplace(step, Error("boom"));
    auto result = start();
    ASSERT_FALSE(result) << step;
    EXPECT_EQ(result.error().text(), text);
    expectNothingLeft();
  }
}

TEST_F(SetupTest, NoInternetReachesTheCallerUnwrapped) {
  // This start must succeed, because only a kill switch that is already on can stay closed when
  // the second start fails.
  ASSERT_TRUE(start({prefix("fd00::2/128")}, {}, "2001:db8::9"));  // the table's IPv6 default route

  state.table = {defaultRoute(kWired, "10.1.0.1", 35)};
  auto result = start({prefix("fd00::2/128")}, {}, "2001:db8::9");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "нет подключения к интернету");
  EXPECT_TRUE(result.error().is(ErrorKind::noInternet));
  expectNothingLeft(/*blocking=*/true);  // the first tunnel's kill switch stays closed
}

TEST_F(SetupTest, ExistingHostRouteIsAdoptedAndRemovedAtTeardown) {
  // The fake now reports the host route as already present. Adopting it makes the setup
  // responsible for deleting it later.
  state.alreadyExisted = true;
  ASSERT_TRUE(start());
  ASSERT_TRUE(setup->pinnedRoute());
  setup->teardownNetwork();
  EXPECT_THAT(state.calls, Contains("deleteHostRoute 10.1.0.1"));
}

TEST_F(SetupTest, BurstOfDefaultRouteChangesRepinsOnceASecondAfterTheLast) {
  ASSERT_TRUE(start());
  // Wireless drops from 55 to 20 and now undercuts wired at 35.
  state.table = {defaultRoute(kWireless, "192.168.1.1", 20), defaultRoute(kWired, "10.1.0.1", 35)};
  // The changes come at 0, 400 and 800 ms, and the loop ends at 1200, which is 400 ms after the
  // last. Another 599 ms make 999 and the old pin still stands; one more reaches 1000 and moves
  // it.
  for (int i = 0; i < 3; ++i) {
    state.handler(RouteChange{kWireless, 0});
    clock->advance(milliseconds(400));
  }
  EXPECT_EQ(setup->pinnedRoute()->luid, kWired);  // 0.4 s after the last change
  clock->advance(milliseconds(599));
  EXPECT_EQ(setup->pinnedRoute()->luid, kWired);
  clock->advance(milliseconds(1));
  EXPECT_EQ(setup->pinnedRoute(), (PinnedRoute{kWireless, prefix("203.0.113.9/32"), ip("192.168.1.1")}));
  EXPECT_THAT(state.hostRoutes, ElementsAre(*setup->pinnedRoute()));
  // One add from the start and one from the re-pin. A re-pin for every change would have made more
  // table reads and shown up earlier.
  EXPECT_EQ(std::ranges::count_if(state.calls, [](auto& c) { return c.starts_with("addHostRoute"); }), 2);
}

TEST_F(SetupTest, RepinFollowsANewGatewayOnTheSameInterface) {
  ASSERT_TRUE(start());
  // The costs are unchanged and wired still wins; only its gateway differs.
  state.table = {defaultRoute(kWireless, "192.168.1.1", 55), defaultRoute(kWired, "10.1.0.254", 35)};
  state.handler(RouteChange{kWired, 0});
  clock->advance(kRepinDelay);
  const PinnedRoute moved{kWired, prefix("203.0.113.9/32"), ip("10.1.0.254")};
  EXPECT_EQ(setup->pinnedRoute(), moved);
  EXPECT_THAT(state.hostRoutes, ElementsAre(moved));
}

// The kernel deletes the pinned route with the address of its interface; when the same interface and
// gateway come back, the route must come back too, or the tunnel's own packets go into the tunnel.
TEST_F(SetupTest, RepinAddsAVanishedRouteAgain) {
  ASSERT_TRUE(start());
  const auto pinned = setup->pinnedRoute();
  // Removes the route from the fake system but not from the setup's memory. A re-pin that only
  // compared the new choice with the remembered one would see no difference and add nothing.
  state.hostRoutes.clear();
  state.handler(RouteChange{kWired, 0});
  clock->advance(kRepinDelay);
  EXPECT_THAT(state.hostRoutes, ElementsAre(*pinned));
  EXPECT_EQ(setup->pinnedRoute(), pinned);

  state.handler(RouteChange{kWired, 0});  // still there: adopted, not doubled
  clock->advance(kRepinDelay);
  EXPECT_THAT(state.hostRoutes, ElementsAre(*pinned));
}

TEST_F(SetupTest, ChangesOnTheTunnelOrOfOtherPrefixesAreIgnored) {
  ASSERT_TRUE(start());
  // A route on the tunnel, a /24 on the wired link and a notification without a route. None may
  // start a timer, so nothing is pending afterwards and the only table read is the one made by the
  // start.
  state.handler(RouteChange{kTunnel, 0});
  state.handler(RouteChange{kWired, 24});
  state.handler(std::nullopt);
  clock->advance(milliseconds(5000));
  EXPECT_EQ(clock->pending(), 0u);
  EXPECT_EQ(std::ranges::count(state.calls, "routeTable v4"), 1);
}

TEST_F(SetupTest, FailedRepinKeepsTheEarlierRoute) {
  ASSERT_TRUE(start());
  const auto before = setup->pinnedRoute();
  // With an empty table the re-pin has no route to move to. Dropping the old one would leave the
  // node reachable only through the tunnel.
  state.table.clear();
  state.handler(RouteChange{kWired, 0});
  clock->advance(milliseconds(1000));
  EXPECT_EQ(setup->pinnedRoute(), before);
  EXPECT_THAT(state.hostRoutes, ElementsAre(*before));
}

TEST_F(SetupTest, TimerOfATornDownSetupDoesNothing) {
  ASSERT_TRUE(start());
  // The copy stays callable after teardown has removed the watch, so the test can deliver a
  // notification that arrives too late.
  auto handler = state.handler;
  handler(RouteChange{kWired, 0});
  clock->advance(milliseconds(10));  // the re-pin is now scheduled
  setup->teardownNetwork();
  state.calls.clear();
  clock->advance(milliseconds(2000));
  handler(RouteChange{kWired, 0});  // a notification that raced the cancellation
  clock->advance(milliseconds(2000));
  EXPECT_THAT(state.calls, IsEmpty());
}

TEST_F(SetupTest, SecondSetupReplacesTheFirst) {
  ASSERT_TRUE(start());
  // There is no teardown in between, so the second start itself has to drop the first node's route
  // and watch.
  ASSERT_TRUE(start({prefix("10.9.0.2/32")}, {}, "198.51.100.4"));
  EXPECT_EQ(state.watches, 1);
  EXPECT_THAT(state.hostRoutes, ElementsAre(PinnedRoute{kWired, prefix("198.51.100.4/32"), ip("10.1.0.1")}));
  EXPECT_THAT(state.calls, Not(Contains("DisableFirewall")));
  EXPECT_TRUE(state.firewallOn);
}

// From one tunnel to the next the firewall is never off: the old rules give way to the blocking ones,
// which let the new node through, and those to the new tunnel's, each in one swap.
TEST_F(SetupTest, ReplacingATunnelNeverOpensTheFirewall) {
  ASSERT_TRUE(start());
  state.calls.clear();
  setup->blockNetwork(std::vector{ip("198.51.100.4")});
  EXPECT_TRUE(state.firewallBlocking);
  ASSERT_TRUE(start({prefix("10.9.0.2/32")}, {}, "198.51.100.4"));
  EXPECT_THAT(state.calls, Not(Contains("DisableFirewall")));
  EXPECT_THAT(state.calls, Contains("BlockFirewall 198.51.100.4"));
  // Being last means that the blocking rules stay in force while the new tunnel is being
  // configured.
  EXPECT_EQ(state.calls.back(), "EnableFirewall");
  EXPECT_THAT(state.firewallPermitted, ElementsAre(ip("198.51.100.4")));
  EXPECT_FALSE(setup->blocking());

  // Twice the hold is long enough for a timer left over from the block to fire and switch the
  // firewall off under the new tunnel.
  clock->advance(kBlockHold * 2);  // the block's hold was taken back with it
  EXPECT_TRUE(state.firewallOn);
  EXPECT_FALSE(state.firewallBlocking);
}

TEST_F(SetupTest, BlockHoldsForThirtySecondsAfterTheLastFailure) {
  ASSERT_TRUE(start());
  setup->blockNetwork({});
  // Blocking also takes down the tunnel's route, watch and DNS; only the closed firewall remains.
  expectNothingLeft(/*blocking=*/true);
  // The failed start comes 1 ms before the first hold would end and starts a full new one. The
  // firewall therefore opens 2 * kBlockHold - 1 ms after the block, not at kBlockHold.
  clock->advance(kBlockHold - milliseconds(1));
  state.failures.emplace("addHostRoute", Error("boom"));
  EXPECT_FALSE(start());  // a start that fails keeps it closed and holds it anew
  EXPECT_TRUE(state.firewallBlocking);
  clock->advance(kBlockHold - milliseconds(1));
  EXPECT_TRUE(state.firewallBlocking);
  clock->advance(milliseconds(1));
  expectNothingLeft();
}

TEST_F(SetupTest, TeardownEndsTheBlockAtOnce) {
  ASSERT_TRUE(start());
  setup->blockNetwork({});
  setup->teardownNetwork();
  expectNothingLeft();
  state.calls.clear();
  // The block's timer must not act after a teardown, so the full hold passes without a single
  // call.
  clock->advance(kBlockHold);
  EXPECT_THAT(state.calls, IsEmpty());
}

TEST_F(SetupTest, BlockWithTheFirewallOffLeavesItOff) {
  // No tunnel has switched the firewall on, so there is nothing to keep closed and no hold to
  // time.
  setup->blockNetwork({});
  EXPECT_FALSE(state.firewallOn);
  EXPECT_FALSE(setup->blocking());
  EXPECT_EQ(clock->pending(), 0u);
}

TEST_F(SetupTest, BadInputIsRefusedBeforeAnythingChanges) {
  // A working setup is already in place, so each refusal must leave it running: the pin stays the
  // same and no OS call is made.
  ASSERT_TRUE(start());
  const auto pinned = setup->pinnedRoute();
  struct Case {
    std::vector<IpPrefix> prefixes;
    std::vector<IpAddress> dns;
    const char* server;
    int mtu;
    const char* error;
  };
  // One more than the 32 bits of an IPv4 address; the 129 below is likewise one more than IPv6
  // allows.
  IpPrefix tooLong{ip("10.8.0.2"), 33};
  // The link-local DNS server carries a line break in its scope, which would begin a line of its
  // own if it were written to a resolver file.
  const Case cases[] = {
      {{tooLong}, {}, "203.0.113.9", 1420, "неверный префикс туннеля \"10.8.0.2/33\""},
      {{IpPrefix{ip("fd00::2"), 129}}, {}, "203.0.113.9", 1420, "неверный префикс туннеля \"fd00::2/129\""},
      {{}, {ip("0.0.0.0")}, "203.0.113.9", 1420, "неверный DNS-сервер \"0.0.0.0\""},
      {{},
       {IpAddress::v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "eth0\nnameserver 6.6.6.6")},
       "203.0.113.9",
       1420,
       "неверный DNS-сервер"},
      {{}, {}, "0.0.0.0", 1420, "неверный адрес сервера \"0.0.0.0\""},
      {{}, {}, "::1", 1420, "неверный адрес сервера \"::1\""},
      {{}, {}, "203.0.113.9", -1, "неверный MTU -1"},
  };
  for (const Case& c : cases) {
    state.calls.clear();
    auto result = setup->setupNetwork(tunnel, ip(c.server), c.prefixes, c.dns, c.mtu);
    ASSERT_FALSE(result) << c.error;
    // A prefix match, because the expected text for the scope case stops before the quoted
    // address.
    EXPECT_THAT(result.error().text(), StartsWith(c.error));
    EXPECT_THAT(state.calls, IsEmpty());
    EXPECT_EQ(setup->pinnedRoute(), pinned);
  }

  state.calls.clear();
  // Resolving the interface is the first call to the OS, so a failure there still counts as
  // refused input and nothing has been changed yet.
  state.failures.emplace("resolveTunnel", Error("interface 7: No such device"));
  auto result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "неверный интерфейс туннеля: interface 7: No such device");
  EXPECT_THAT(state.calls, ElementsAre("resolveTunnel"));
  EXPECT_EQ(setup->pinnedRoute(), pinned);
}

TEST_F(SetupTest, WaitAdapterFindsTheAdapterOrTimesOut) {
  // A wait of zero still looks once: the second call has the same timeout and finds the adapter.
  auto missing = setup->waitAdapter(milliseconds(0));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "адаптер туннеля не появился");
  state.adapter = tunnel;
  auto found = setup->waitAdapter(milliseconds(0));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->index, tunnel.index);
}

}  // namespace
}  // namespace velmo::netsetup
