// The tunnel library's slot rules and the WireGuard start's order of steps, on a platform that records
// every step it is asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/tunnelcore/bridge.hpp"
#include "service/tunnelcore/proxy_dialer.hpp"

namespace velmo::tunnelcore {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Steps = std::vector<std::string>;

// Where a scripted step fails.
struct Failures {
  // An empty optional lets its step succeed. The fakes keep a reference to this struct, so a test
  // can set or clear a failure after the start and the running device sees it at its next call.
  std::optional<Error> open, set, network, up;
  // Not an error of its own: isNativeTun answers false, and the bridge itself words the refusal.
  bool foreignTun = false;
  // Read at the time of each ipcGet call, so it can be set while a tunnel is running to break the
  // counters alone.
  std::optional<Error> get;
  std::optional<Error> load, start, adapter;
};

// Stands in for the opened adapter. It writes into the fixture's step list and reads the fixture's
// failures by reference, so both must outlive the bridge that owns the device.
class FakeDevice final : public wg::DeviceHost {
 public:
  FakeDevice(Steps& steps, const Failures& failures, std::string getAnswer)
      : _steps(steps), _failures(failures), _getAnswer(std::move(getAnswer)) {}
  // The step and the text are recorded before the failure is looked up, so a rejected
  // configuration still shows up in both.
  Result<> ipcSet(std::string_view config) override {
    _steps.push_back("set");
    lastConfig = std::string(config);
    if (_failures.set) return fail(*_failures.set);
    return {};
  }
  // Leaves no step behind, so reading counters between two checks does not disturb the exact step
  // lists.
  Result<std::string> ipcGet() override {
    if (_failures.get) return fail(*_failures.get);
    return _getAnswer;
  }
  Result<> up() override {
    _steps.push_back("up");
    if (_failures.up) return fail(*_failures.up);
    return {};
  }
  void close() override { _steps.push_back("close"); }
  const std::string& interfaceName() const override { return _name; }
  // Index 7 and LUID 0x1234 differ from the 9 and 0x99 that waitAdapter returns, so a test can
  // tell which of the two sources reached setupNetwork.
  uint32_t interfaceIndex() const override { return 7; }
  uint64_t interfaceLuid() const override { return 0x1234; }

  // Static because the bridge owns the device and a test has no pointer to it. The text outlives
  // the device and carries over between tests in one process, so read it after a start that
  // reached "set".
  inline static std::string lastConfig;

 private:
  Steps& _steps;
  const Failures& _failures;
  std::string _getAnswer;
  std::string _name = "velmo0";
};

class FakeStatistics final : public ProxyStatistics {
 public:
  // The transparent comparator lets find take a string_view without building a string first.
  std::map<std::string, int64_t, std::less<>> values;
  // A missing name gives nullopt, not zero, which leaves it to the bridge to decide how an absent
  // counter reads.
  std::optional<int64_t> counter(std::string_view name) const override {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
};

// Refuses every dial, on a thread of its own as the core's executor is.
class RefusingDialer final : public ProxyDialer {
 public:
  // The thread is the last member, so the io_context and its work guard are already built when
  // run() begins. Without the guard run() could return at once for lack of work, and later dials
  // would have nobody to run them.
  RefusingDialer() : _thread([this] { _io.run(); }) {}
  // Dropping the guard lets run() return once the pending work is done. Without that the join
  // would wait forever.
  ~RefusingDialer() override {
    _work.reset();
    _thread.join();
  }
  boost::asio::any_io_executor executor() const override { return _io.get_executor(); }
  // The co_return makes this a coroutine, so the refusal arrives when the caller awaits it. The
  // text is what the probe test expects at the end of its message.
  boost::asio::awaitable<Result<std::unique_ptr<proxycore::ByteStream>>> dialTcp(std::string) override {
    co_return fail("no dials here");
  }

 private:
  mutable boost::asio::io_context _io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _work{
      _io.get_executor()};
  std::thread _thread;
};

// Its statistics and its close error are fixed when it is loaded, while the start failure is
// looked up in the shared struct at the moment of the call.
class FakeProxyCore final : public ProxyCoreInstance {
 public:
  FakeProxyCore(Steps& steps, const Failures& failures, std::optional<FakeStatistics> statistics,
                std::optional<Error> closeError)
      : _steps(steps),
        _failures(failures),
        _statistics(std::move(statistics)),
        _closeError(std::move(closeError)) {}
  Result<> start() override {
    _steps.push_back("start proxy core");
    if (_failures.start) return fail(*_failures.start);
    return {};
  }
  // The step is recorded even when the close fails, so a test sees that the attempt was made.
  Result<> close() override {
    _steps.push_back("close proxy core");
    if (_closeError) return fail(*_closeError);
    return {};
  }
  // Null when no statistics were scripted, which is the case the bridge has to read as zero
  // traffic.
  const ProxyStatistics* statisticsManager() const override { return _statistics ? &*_statistics : nullptr; }
  ProxyDialer& dialer() override { return _dialer; }

 private:
  Steps& _steps;
  const Failures& _failures;
  std::optional<FakeStatistics> _statistics;
  std::optional<Error> _closeError;
  RefusingDialer _dialer;
};

// Holds text copies of what setupNetwork was given. The spans only view the caller's memory, so
// keeping them past the call would leave them dangling.
struct NetworkCall {
  TunnelInterface tunnel;
  std::string server;
  std::vector<std::string> prefixes, dns;
  int mtu = 0;
};

// Plays the operating system for the bridge: each recorded call appends one step, and the devices
// and cores it hands out append to the same list, so a single vector shows the order across all of
// them.
class FakePlatform final : public TunnelPlatform {
 public:
  FakePlatform(Steps& steps, const Failures& failures) : _steps(steps), _failures(failures) {}

  // The scripted answer is copied into the device here, so getAnswer has to be set before the
  // start; a later change does not reach a device that is already open.
  Result<std::unique_ptr<wg::DeviceHost>> openWireGuardDevice(int mtu) override {
    _steps.push_back("open mtu=" + std::to_string(mtu));
    if (_failures.open) return fail(*_failures.open);
    return std::make_unique<FakeDevice>(_steps, _failures, getAnswer);
  }
  bool isNativeTun(const wg::DeviceHost&) override { return !_failures.foreignTun; }
  // The statistics and the close error are copied into the core here, so they too must be scripted
  // before the start.
  Result<std::shared_ptr<ProxyCoreInstance>> loadProxyCore(std::string_view configJson) override {
    _steps.push_back("load proxy core");
    lastProxyConfig = std::string(configJson);
    if (_failures.load) return fail(*_failures.load);
    return std::make_shared<FakeProxyCore>(_steps, _failures, proxyStatistics, proxyCloseError);
  }
  // The timeout becomes part of the step, which lets the expected lists pin the wait at 5000 ms.
  Result<TunnelInterface> waitAdapter(std::chrono::milliseconds timeout) override {
    _steps.push_back("wait adapter " + std::to_string(timeout.count()) + "ms");
    if (_failures.adapter) return fail(*_failures.adapter);
    return TunnelInterface{.name = "velmo0", .index = 9, .luid = 0x99};
  }
  Result<> setupNetwork(const TunnelInterface& tunnel, const IpAddress& server,
                        std::span<const IpPrefix> prefixes, std::span<const IpAddress> dns,
                        int mtu) override {
    _steps.push_back("network");
    NetworkCall call{tunnel, server.toString(), {}, {}, mtu};
    for (const auto& prefix : prefixes) call.prefixes.push_back(prefix.toString());
    for (const auto& address : dns) call.dns.push_back(address.toString());
    // Stored before the failure check, so the arguments of a failed setup can be read as well.
    lastNetwork = call;
    if (_failures.network) return fail(*_failures.network);
    return {};
  }
  void blockNetwork(std::span<const IpAddress> permitted) override {
    std::string step = "block";
    for (const IpAddress& address : permitted) step += " " + address.toString();
    _steps.push_back(step);
  }
  void teardownNetwork() override { _steps.push_back("teardown"); }
  std::vector<std::string> removeNetworkLeftovers() override {
    _steps.push_back("remove leftovers");
    return {"leftover"};
  }

  std::string getAnswer;
  std::optional<FakeStatistics> proxyStatistics;
  std::optional<Error> proxyCloseError;
  std::optional<NetworkCall> lastNetwork;
  std::string lastProxyConfig;

 private:
  Steps& _steps;
  const Failures& _failures;
};

// wg genkey output, and a second one as the node's key.
constexpr const char* kPrivateKey = "eBbJdPWZUckFEebTt2NsmCJK1ijTEkZ0qKkK5JCy9Kb=";
constexpr const char* kPeerKey = "GEOD2sGeo3vqqWZnxRTgK4xmvPhRqJj16mDGrnwXg3w=";

// The endpoint is IPv6 in brackets on purpose of contrast: the kill switch step must show the bare
// address, while the endpoint line of the configuration keeps the brackets and the port.
WGParams validParams() {
  return WGParams{.PrivateKey = kPrivateKey,
                  .PeerPublicKey = kPeerKey,
                  .PresharedKey = "",
                  .Endpoint = "[2001:db8::5]:51820",
                  .PersistentKeepalive = 25,
                  .Obfuscation = "jc=4,jmin=40"};
}

// Fills in just the fields that have to be given; the rest, such as the transport and the
// fingerprint, stay as NewParams sets them.
Params validProxyParams() {
  Params params = NewParams();
  params.Address = "203.0.113.7";
  params.UUID = "6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31";
  params.PublicKey = "Ewwtob9UBIcN1GsTnKUaBQWCxR7DzvkiHmCxVJd8_m0";
  params.ServerName = "www.example.com";
  return params;
}

class BridgeTest : public ::testing::Test {
 protected:
  // The bridge takes ownership of the platform. The raw pointer is kept for scripting and
  // inspection and is valid as long as the bridge lives.
  BridgeTest() {
    auto owned = std::make_unique<FakePlatform>(steps, failures);
    platform = owned.get();
    bridge = std::make_unique<Bridge>(std::move(owned));
  }

  // The parse results are dereferenced unchecked, which holds because the literals are well
  // formed. Keep them so when changing them.
  Result<> startWireGuard(const WGParams& params = validParams()) {
    return bridge->StartWireGuardWindows(params,
                                         {*IpPrefix::parse("10.8.0.2/32"), *IpPrefix::parse("fd00::2/128")},
                                         {*IpAddress::parse("1.1.1.1")}, 1380);
  }
  Result<> startProxyCore(const Params& params = validProxyParams(), int mtu = 1500) {
    return bridge->StartXrayWindows(params, {*IpPrefix::parse("172.19.0.1/30")},
                                    {*IpAddress::parse("1.1.1.1")}, mtu);
  }

  // Steps and failures are declared before the bridge and so are destroyed after it. The platform
  // and the tunnel it owns hold references to both and may still use them while the bridge is
  // being destroyed.
  Steps steps;
  Failures failures;
  FakePlatform* platform = nullptr;
  std::unique_ptr<Bridge> bridge;
};

// Stop with an empty slot still tears the network down, because the kill switch may be closed
// without a tunnel. CheckProxy hands its failure back as plain text, not as a Result.
TEST_F(BridgeTest, IdleLibraryReadsZeroAndStopsWithoutError) {
  EXPECT_EQ(bridge->counters(), TunnelCounters{});
  EXPECT_EQ(bridge->RxBytes(), 0);
  EXPECT_EQ(bridge->TxBytes(), 0);
  EXPECT_EQ(bridge->LastHandshake(), 0);
  EXPECT_TRUE(bridge->Stop().has_value());
  EXPECT_THAT(steps, ElementsAre("teardown"));
  EXPECT_EQ(bridge->CheckProxy("https://example.test/probe", 65536, 10000), "обходной канал не запущен");
  EXPECT_THAT(bridge->Version(), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
}

TEST_F(BridgeTest, WireGuardStartConfiguresThenSetsUpTheNetworkThenBringsTheDeviceUp) {
  ASSERT_TRUE(startWireGuard().has_value());
  // The block comes first and already lets the node through. The network is set up before "up", so
  // the device does not carry traffic before its addresses and routes are in place.
  EXPECT_THAT(steps, ElementsAre("block 2001:db8::5", "open mtu=1380", "set", "network", "up"));
  // The comma-separated pairs "jc=4,jmin=40" become one line each, placed before the peer section.
  EXPECT_THAT(FakeDevice::lastConfig, HasSubstr("jc=4\njmin=40\nreplace_peers=true\n"));
  EXPECT_THAT(FakeDevice::lastConfig, HasSubstr("endpoint=[2001:db8::5]:51820\n"));

  ASSERT_TRUE(platform->lastNetwork);
  const NetworkCall& network = *platform->lastNetwork;
  EXPECT_EQ(network.tunnel, (TunnelInterface{.name = "velmo0", .index = 7, .luid = 0x1234}));
  EXPECT_EQ(network.server, "2001:db8::5");
  EXPECT_THAT(network.prefixes, ElementsAre("10.8.0.2/32", "fd00::2/128"));
  EXPECT_THAT(network.dns, ElementsAre("1.1.1.1"));
  EXPECT_EQ(network.mtu, 1380);

  steps.clear();
  ASSERT_TRUE(bridge->Stop().has_value());
  // The device closes while the network setup is still in place; the teardown comes last, so there
  // is no gap in which traffic passes outside the tunnel before the stop is complete.
  EXPECT_THAT(steps, ElementsAre("close", "teardown"));
}

// Leftovers are an earlier process's; while a tunnel of this one runs, its setup is not one.
TEST_F(BridgeTest, LeftoversAreRemovedOnlyWithNoTunnelRunning) {
  EXPECT_THAT(bridge->RemoveLeftovers(), ElementsAre("leftover"));
  ASSERT_TRUE(startWireGuard().has_value());
  steps.clear();
  // With a tunnel in the slot the platform is not even asked, hence both the empty answer and the
  // empty step list.
  EXPECT_TRUE(bridge->RemoveLeftovers().empty());
  EXPECT_TRUE(steps.empty());
}

TEST_F(BridgeTest, WireGuardCountersSumThePeersOfTheDevice) {
  // Two peers: received 100 + 5 = 105, sent 40 + 2 = 42, and the handshake is the later of the two
  // times, 1700000009, not a sum. The key and errno lines add nothing.
  platform->getAnswer =
      "private_key=00\npublic_key=aa\nrx_bytes=100\ntx_bytes=40\nlast_handshake_time_sec=1700000000\n"
      "public_key=bb\nrx_bytes=5\ntx_bytes=2\nlast_handshake_time_sec=1700000009\nerrno=0\n";
  ASSERT_TRUE(startWireGuard().has_value());
  EXPECT_EQ(bridge->counters(), (TunnelCounters{105, 42, 1700000009}));
  EXPECT_EQ(bridge->LastHandshake(), 1700000009);

  // The open device sees this at once through its reference. A failed read gives zeros, not the
  // last good values.
  failures.get = Error("UAPI get: errno=-5");
  EXPECT_EQ(bridge->counters(), TunnelCounters{});
}

// One row of the table below: what goes wrong, the message the caller gets, and how far the steps
// went.
struct FailedStart {
  std::string name;
  WGParams params;
  Failures failures;
  std::string error;
  Steps steps;  // after the initial block
};

class WireGuardStartFailure : public BridgeTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(WireGuardStartFailure, LeavesNothingRunning) {
  failures = GetParam().failures;
  // A value other than zero, so a device left in the slot would show up in the counters.
  platform->getAnswer = "rx_bytes=9\n";
  auto started = startWireGuard(GetParam().params);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text(), GetParam().error);
  Steps expected{"block 2001:db8::5"};
  expected.insert(expected.end(), GetParam().steps.begin(), GetParam().steps.end());
  EXPECT_EQ(steps, expected);

  // With the failures cleared, a device still in the slot would answer with 9 received bytes, so
  // zeros show that the slot is empty.
  failures = {};
  EXPECT_EQ(bridge->counters(), TunnelCounters{});
  steps.clear();
  ASSERT_TRUE(bridge->Stop().has_value());
  EXPECT_THAT(steps, ElementsAre("teardown"));  // no device left to close
}

// The pointer to member picks the step, so one helper serves each optional field of Failures.
Failures failingAt(std::optional<Error> Failures::*step, Error error) {
  Failures failures;
  failures.*step = std::move(error);
  return failures;
}

// Needs its own helper because foreignTun is a bool, which the pointer to an optional error cannot
// name.
Failures foreignAdapter() {
  Failures failures;
  failures.foreignTun = true;
  return failures;
}

WGParams withPrivateKey(std::string key) {
  WGParams params = validParams();
  params.PrivateKey = std::move(key);
  return params;
}

// Once the device has been opened, "close" ends the list, also for a foreign adapter that was
// never configured. A bad key is found after the block and before the open. When "up" fails the
// network is already set up for the node, so a bare "block" replaces it before the device closes;
// a failed network setup goes straight to the close.
INSTANTIATE_TEST_SUITE_P(
    Steps, WireGuardStartFailure,
    ::testing::Values(FailedStart{"BadKeyBeforeAnyAdapter",
                                  withPrivateKey("short"),
                                  {},
                                  "некорректный ключ WireGuard: приватный",
                                  {}},
                      FailedStart{"AdapterNotCreated",
                                  validParams(),
                                  failingAt(&Failures::open, Error("open /dev/net/tun: denied")),
                                  "адаптер туннеля: open /dev/net/tun: denied",
                                  {"open mtu=1380"}},
                      FailedStart{"ForeignAdapter",
                                  validParams(),
                                  foreignAdapter(),
                                  "адаптер туннеля: неожиданный тип устройства",
                                  {"open mtu=1380", "close"}},
                      FailedStart{"ConfigurationRejected",
                                  validParams(),
                                  failingAt(&Failures::set, Error("UAPI set: errno=-22")),
                                  "UAPI set: errno=-22",
                                  {"open mtu=1380", "set", "close"}},
                      FailedStart{"NetworkSetupFails",
                                  validParams(),
                                  failingAt(&Failures::network,
                                            Error("нет подключения к интернету", ErrorKind::noInternet)),
                                  "нет подключения к интернету",
                                  {"open mtu=1380", "set", "network", "close"}},
                      FailedStart{"DeviceNotUp",
                                  validParams(),
                                  failingAt(&Failures::up, Error("bind: address in use")),
                                  "bind: address in use",
                                  {"open mtu=1380", "set", "network", "up", "block", "close"}}),
    [](const auto& test) { return test.param.name; });

// The table above compares texts alone. This checks that the kind is passed on too, so callers can
// tell a missing connection from other failures without reading the message.
TEST_F(BridgeTest, NoInternetKindSurvivesTheStart) {
  failures.network = Error("нет подключения к интернету", ErrorKind::noInternet);
  auto started = startWireGuard();
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().is(ErrorKind::noInternet));
}

// The downlink counter maps to received bytes. The absent uplink counter reads as 0, and the
// handshake time stays 0 for this kind of tunnel.
TEST_F(BridgeTest, ProxyCoreCountersComeFromItsStatistics) {
  FakeStatistics statistics;
  statistics.values.emplace(kProxyDownlinkCounter, 7000);
  platform->proxyStatistics = statistics;
  ASSERT_TRUE(startProxyCore().has_value());
  EXPECT_EQ(bridge->counters(), (TunnelCounters{7000, 0, 0}));  // no uplink counter yet
}

TEST_F(BridgeTest, ProxyCoreWithoutStatisticsReadsZero) {
  ASSERT_TRUE(startProxyCore().has_value());
  EXPECT_EQ(bridge->counters(), TunnelCounters{});
}

TEST_F(BridgeTest, WireGuardStartClosesARunningProxyCoreAndItsNetworkFirst) {
  ASSERT_TRUE(startProxyCore().has_value());
  steps.clear();
  ASSERT_TRUE(startWireGuard().has_value());
  // There is no "teardown" between the two tunnels: the block towards the new node is placed first
  // and holds while the old core closes.
  EXPECT_THAT(steps,
              ElementsAre("block 2001:db8::5", "close proxy core", "open mtu=1380", "set", "network", "up"));
}

// A start that replaces a tunnel, and the engine after a failure, close the kill switch before the old
// tunnel goes, and only Stop opens it.
TEST_F(BridgeTest, StopAndBlockClosesTheKillSwitchBeforeTheTunnelGoes) {
  ASSERT_TRUE(startWireGuard().has_value());
  steps.clear();
  ASSERT_TRUE(bridge->StopAndBlock().has_value());
  // The bare "block" comes before "close", so the old node is cut off as well and no address stays
  // permitted once the tunnel is gone.
  EXPECT_THAT(steps, ElementsAre("block", "close"));
  EXPECT_EQ(bridge->counters(), TunnelCounters{});
  steps.clear();
  ASSERT_TRUE(bridge->Stop().has_value());
  // The slot is already empty, so the device is not closed a second time, but the teardown still
  // has to run to lift the block.
  EXPECT_THAT(steps, ElementsAre("teardown"));
}

// The kill switch stays closed from the old tunnel to the new one, open only towards the new node.
constexpr const char* kProxyStart[] = {"block 203.0.113.7", "load proxy core", "start proxy core",
                                       "wait adapter 5000ms", "network"};

TEST_F(BridgeTest, ProxyCoreStartLoadsStartsWaitsForTheAdapterThenSetsUpTheNetwork) {
  ASSERT_TRUE(startProxyCore(validProxyParams(), 1380).has_value());
  EXPECT_THAT(steps, ::testing::ElementsAreArray(kProxyStart));
  // The core's adapter carries the service's name, and the MTU of the start wins over the parameters'.
  EXPECT_THAT(platform->lastProxyConfig, HasSubstr(R"("settings":{"mtu":1380,"name":"velmo VPN"})"));
  ASSERT_TRUE(platform->lastNetwork);
  // These values come from waitAdapter: the core opens its adapter itself, so the bridge learns
  // its identity by waiting for it.
  EXPECT_EQ(platform->lastNetwork->tunnel, (TunnelInterface{.name = "velmo0", .index = 9, .luid = 0x99}));
  EXPECT_EQ(platform->lastNetwork->server, "203.0.113.7");
  EXPECT_THAT(platform->lastNetwork->prefixes, ElementsAre("172.19.0.1/30"));
  EXPECT_THAT(platform->lastNetwork->dns, ElementsAre("1.1.1.1"));
  EXPECT_EQ(platform->lastNetwork->mtu, 1380);

  steps.clear();
  ASSERT_TRUE(bridge->Stop().has_value());
  EXPECT_THAT(steps, ElementsAre("close proxy core", "teardown"));
}

TEST_F(BridgeTest, ProxyCoreWithoutStartMtuKeepsTheParametersOne) {
  Params params = validProxyParams();
  params.MTU = 1280;
  // An MTU of 0 means that the start gives none, so the 1280 of the parameters reaches the
  // configuration.
  ASSERT_TRUE(startProxyCore(params, 0).has_value());
  EXPECT_THAT(platform->lastProxyConfig, HasSubstr(R"("mtu":1280)"));
}

TEST_F(BridgeTest, BadProxyParametersLeaveTheRunningTunnelAlone) {
  platform->getAnswer = "rx_bytes=9\n";
  ASSERT_TRUE(startWireGuard().has_value());
  steps.clear();
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and the braced list could not be deduced.
  for (auto bad : {+[](Params& p) { p.Address = "node.example"; }, +[](Params& p) { p.UUID = "x"; }}) {
    Params params = validProxyParams();
    bad(params);
    EXPECT_FALSE(startProxyCore(params).has_value());
  }
  // Not even a block: the proxy parameters are checked before the first platform call, unlike a
  // bad WireGuard key, which is found after the block.
  EXPECT_THAT(steps, ElementsAre());
  // The 9 bytes come from the WireGuard device, so it is still the tunnel in the slot.
  EXPECT_EQ(bridge->RxBytes(), 9);
}

// The step is held as a pointer to member, so the test can set the failure and compare both the
// text and the kind of the same error.
struct FailedProxyStart {
  std::string name;
  std::optional<Error> Failures::*step;
  Error error;
  Steps steps;  // after the initial block
};

class ProxyCoreStartFailure : public BridgeTest, public ::testing::WithParamInterface<FailedProxyStart> {};

TEST_P(ProxyCoreStartFailure, LeavesNothingRunning) {
  // Member access binds tighter than the pointer-to-member operator, so this reads as
  // failures.*(GetParam().step).
  failures.*GetParam().step = GetParam().error;
  FakeStatistics statistics;
  // A core left in the slot would read 7000 here, so the zeros below show that it was dropped.
  statistics.values.emplace(kProxyDownlinkCounter, 7000);
  platform->proxyStatistics = statistics;
  auto started = startProxyCore();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text(), GetParam().error.text());
  EXPECT_EQ(started.error().kind(), GetParam().error.kind());
  Steps expected{"block 203.0.113.7"};
  expected.insert(expected.end(), GetParam().steps.begin(), GetParam().steps.end());
  EXPECT_EQ(steps, expected);

  EXPECT_EQ(bridge->counters(), TunnelCounters{});
  EXPECT_EQ(bridge->CheckProxy("http://example.test/", 1, 100), "обходной канал не запущен");
  steps.clear();
  ASSERT_TRUE(bridge->Stop().has_value());
  EXPECT_THAT(steps, ElementsAre("teardown"));
}

// A refused configuration yields no core, so there is nothing to close. A core that fails to start
// is still closed. Once it has started, later failures put a bare "block" before the close, so the
// node is no longer permitted when the core goes.
INSTANTIATE_TEST_SUITE_P(
    Steps, ProxyCoreStartFailure,
    ::testing::Values(FailedProxyStart{"ConfigurationRefused",
                                       &Failures::load,
                                       Error("proxy core configuration: bad"),
                                       {"load proxy core"}},
                      FailedProxyStart{"CoreNotStarted",
                                       &Failures::start,
                                       Error("open /dev/net/tun: busy", ErrorKind::networkOperation),
                                       {"load proxy core", "start proxy core", "close proxy core"}},
                      FailedProxyStart{"AdapterNotSeen",
                                       &Failures::adapter,
                                       Error("адаптер туннеля не появился"),
                                       {"load proxy core", "start proxy core", "wait adapter 5000ms", "block",
                                        "close proxy core"}},
                      FailedProxyStart{"NoInternet",
                                       &Failures::network,
                                       Error("нет подключения к интернету", ErrorKind::noInternet),
                                       {"load proxy core", "start proxy core", "wait adapter 5000ms",
                                        "network", "block", "close proxy core"}}),
    [](const auto& test) { return test.param.name; });

TEST_F(BridgeTest, ProbeThroughAClosedCoreFailsWithTheDialersError) {
  ASSERT_TRUE(startProxyCore().has_value());
  // The URL names no port, so 80 is filled in for http. The dialer's own text ends the message,
  // which shows that the probe went through the core's dialer.
  EXPECT_EQ(bridge->CheckProxy("http://example.test/probe", 1, 1000),
            "Get \"http://example.test/probe\": dial tcp:example.test:80: no dials here");
  // The scheme is refused before a dial is tried, so the message has no "dial" part.
  EXPECT_EQ(bridge->CheckProxy("ftp://example.test/probe", 1, 1000),
            "Get \"ftp://example.test/probe\": unsupported protocol scheme \"ftp\"");
}

TEST_F(BridgeTest, StopReportsOnlyAFailureToCloseTheProxyCore) {
  // Must be set before the start, because the core takes its copy when it is loaded.
  platform->proxyCloseError = Error("core: still draining");
  ASSERT_TRUE(startProxyCore().has_value());
  auto stopped = bridge->Stop();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text(), "core: still draining");
  steps.clear();
  EXPECT_TRUE(bridge->Stop().has_value());  // the slot was emptied all the same
  EXPECT_THAT(steps, ElementsAre("teardown"));
}

}  // namespace
}  // namespace velmo::tunnelcore
