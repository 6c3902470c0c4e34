/*
 * Drives the engine through its public calls and checks the status, the log lines and what reached
 * the fake library and network. Each test has its own harness, and watch time moves only when the
 * test moves the manual clock. Gates hold a task at a chosen point, so that overlapping requests
 * meet in a fixed order. Work done by other tasks is awaited through the status or the clock, and
 * finish() joins those tasks before a test judges what they did or did not do.
 */
#include "service/cmd/engine.hpp"

#include <gtest/gtest.h>

#include "service/cmd/engine_routines.hpp"
#include "service/cmd/tests/engine_harness.hpp"

namespace velmo::cmd {
namespace {

using namespace std::chrono_literals;
using testing::EngineHarness;
using testing::Gate;
using testing::makeHarness;

// Dereferences the parse result unchecked, so the text must be a valid address literal.
IpAddress ip(std::string_view text) { return *IpAddress::parse(text); }

Status statusOf(std::string_view stageName, std::string_view transportName = {},
                std::string_view nodeCode = {}) {
  Status status;
  status.stage = stageName;
  status.transport = transportName;
  status.nodeCode = nodeCode;
  return status;
}

// Tunnel addresses, DNS, MTU and the preshared key keep their defaults; tests that care about them
// set them on the result.
WgRequest wireGuardRequest(std::string endpoint, std::string nodeCode = "de-1") {
  WgRequest request;
  request.privateKey = "cHJpdmF0ZQ==";
  request.peerPublicKey = "cHVibGlj";
  request.endpoint = std::move(endpoint);
  request.nodeCode = std::move(nodeCode);
  return request;
}

// Sets no probe URL, so a start made from this request reports connected without waiting for a
// download.
XrayRequest xrayRequest(std::string endpoint) {
  XrayRequest request;
  request.uuid = "c7a1f4e2-1b3d-4f5a-9c8e-0d2b4a6f8e10";
  request.endpoint = std::move(endpoint);
  request.publicKey = "pk";
  request.shortId = "ab12";
  request.sni = "www.example.com";
  request.nodeCode = "nl-2";
  return request;
}

TEST(Engine, NewEngineIsDisconnected) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  EXPECT_EQ(h.engine->snapshot(), Status{});
}

// The endpoint is checked before the library is asked for anything, so no start may be recorded.
// Ports must be plain digits from 1 to 65535, which rules out 0, 70000 and +80. An IPv6 address
// needs brackets, since in 2001:db8::1:51820 the last group could be either address or port. Bad
// input counts as tunnel_failed, not as a network problem.
TEST(Engine, BadEndpointsFailBeforeAnyTunnel) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.2.3.4", "address 1.2.3.4: missing port in address"},
      {"1.2.3.4:0", "некорректный порт ноды"},
      {"1.2.3.4:70000", "некорректный порт ноды"},
      {"1.2.3.4:", "некорректный порт ноды"},
      {"1.2.3.4:+80", "некорректный порт ноды"},
      {"2001:db8::1:51820", "address 2001:db8::1:51820: too many colons in address"},
      {"[2001:db8::1]", "address [2001:db8::1]: missing port in address"},
      {"[2001:db8::1:51820", "address [2001:db8::1:51820: missing ']' in address"},
      {"node]:51820", "address node]:51820: unexpected ']' in address"},
      {"", "address : missing port in address"},
  };
  for (const auto& [endpoint, error] : cases) {
    SCOPED_TRACE(endpoint);
    auto harness = makeHarness();
    EngineHarness& h = *harness;
    h.engine->startWireGuard(wireGuardRequest(endpoint));
    Status expected;
    expected.stage = stage::error;
    expected.transport = transport::wireguard;
    expected.nodeCode = "de-1";
    expected.error = code::tunnelFailed;
    // Comparing the whole status also proves that the counters are zero after the failure.
    EXPECT_EQ(h.engine->snapshot(), expected);
    EXPECT_TRUE(h.library.wireGuardStartsCopy().empty());
    EXPECT_TRUE(h.logged("ошибка туннеля (tunnel_failed): " + error));
  }
}

TEST(Engine, LogsEveryStageChange) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.engine->startWireGuard(wireGuardRequest("nowhere:51820"));
  h.finish();
  // The full list fixes the order as well: the reason is logged before the error stage. The
  // connecting line has no error field, while the final stage's line has one.
  EXPECT_EQ(h.lines(), (std::vector<std::string>{
                           "stage=connecting transport=wireguard node=de-1",
                           "ошибка туннеля (no_internet): lookup nowhere: no such host",
                           "stage=error transport=wireguard node=de-1 error=no_internet",
                       }));
}

TEST(Engine, LookupFailuresMeanNoInternet) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.network.answer("empty.example", std::vector<IpAddress>{});
  // An unknown name and a name with an empty address list must end in the same code. Both run on
  // one engine, so the second start also shows that an earlier error does not get in the way.
  for (const char* endpoint : {"nowhere.example:51820", "empty.example:51820"}) {
    h.engine->startWireGuard(wireGuardRequest(endpoint));
    EXPECT_EQ(h.engine->snapshot().error, code::noInternet) << endpoint;
  }
  EXPECT_TRUE(h.logged("ошибка туннеля (no_internet): у ноды нет адресов"));
  EXPECT_EQ(h.network.lookupLimit, 5s);
  EXPECT_TRUE(h.library.wireGuardStartsCopy().empty());
}

TEST(Engine, BuildsWireGuardParameters) {
  struct Case {
    std::string endpoint;
    std::vector<IpAddress> answer;
    std::string expectedEndpoint;
  };
  const std::vector<Case> cases = {
      // The first IPv4 result wins even behind an IPv6 one; a mapped result counts as IPv4.
      {"node.example:51820", {ip("2001:db8::7"), ip("192.0.2.7"), ip("192.0.2.8")}, "192.0.2.7:51820"},
      {"node.example:51820", {ip("2001:db8::7"), ip("::ffff:192.0.2.9")}, "192.0.2.9:51820"},
      {"node.example:51820", {ip("2001:db8::7"), ip("2001:db8::8")}, "[2001:db8::7]:51820"},
      {"  [2001:db8::1]:443 \t", {}, "[2001:db8::1]:443"},
      {"198.51.100.4:1", {}, "198.51.100.4:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto harness = makeHarness();
    EngineHarness& h = *harness;
    h.network.answer("node.example", c.answer);
    auto request = wireGuardRequest(c.endpoint);
    request.presharedKey = "cHNr";
    request.obfuscation = "jc=4\njmin=40";
    h.engine->startWireGuard(request);
    auto starts = h.library.wireGuardStartsCopy();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].params.Endpoint, c.expectedEndpoint);
    EXPECT_EQ(starts[0].params.PrivateKey, "cHJpdmF0ZQ==");
    EXPECT_EQ(starts[0].params.PeerPublicKey, "cHVibGlj");
    EXPECT_EQ(starts[0].params.PresharedKey, "cHNr");
    EXPECT_EQ(starts[0].params.Obfuscation, "jc=4\njmin=40");
    // The request has no say in this value; the engine adds the keepalive itself.
    EXPECT_EQ(starts[0].params.PersistentKeepalive, 25);
    // An empty answer marks the cases with a literal address, which must be used without any
    // lookup.
    if (c.answer.empty()) {
      EXPECT_TRUE(h.network.lookups.empty());
    }
  }
}

// Each tunnel address becomes a prefix for that single host, /32 or /128, and loses its zone. An
// empty address is left out instead of failing the start. An MTU of 0 or below falls back to 1420,
// while 1280 is passed on as given.
TEST(Engine, WireGuardAddressesDnsAndMtu) {
  struct Case {
    std::string addressV4, addressV6, dns;
    int64_t mtu;
    std::vector<std::string> prefixes, servers;
    int expectedMtu;
  };
  const std::vector<Case> cases = {
      {"10.8.0.2",
       "fd00::2",
       " 1.1.1.1, ,2606:4700::1111 ,",
       0,
       {"10.8.0.2/32", "fd00::2/128"},
       {"1.1.1.1", "2606:4700::1111"},
       1420},
      {"", "fe80::5%eth0", "", -5, {"fe80::5/128"}, {}, 1420},
      {"10.8.0.2", "", "9.9.9.9", 1280, {"10.8.0.2/32"}, {"9.9.9.9"}, 1280},
  };
  for (const auto& c : cases) {
    auto harness = makeHarness();
    EngineHarness& h = *harness;
    auto request = wireGuardRequest("192.0.2.1:51820");
    request.addressV4 = c.addressV4;
    request.addressV6 = c.addressV6;
    request.dns = c.dns;
    request.mtu = c.mtu;
    h.engine->startWireGuard(request);
    auto starts = h.library.wireGuardStartsCopy();
    ASSERT_EQ(starts.size(), 1u);
    std::vector<std::string> prefixes, servers;
    for (const auto& p : starts[0].prefixes) prefixes.push_back(p.toString());
    for (const auto& s : starts[0].dns) servers.push_back(s.toString());
    EXPECT_EQ(prefixes, c.prefixes);
    EXPECT_EQ(servers, c.servers);
    EXPECT_EQ(starts[0].mtu, c.expectedMtu);
  }
}

// Tunnel addresses must come without a prefix length. One bad DNS entry fails the whole start even
// when a good one precedes it. The endpoint is valid in every case, so the failure can come only
// from the changed field.
TEST(Engine, BadTunnelAddressOrDnsFailsTheStart) {
  for (auto mutate : std::vector<void (*)(WgRequest&)>{
           [](WgRequest& r) { r.addressV4 = "10.8.0.2/32"; },
           [](WgRequest& r) { r.addressV6 = "fd00::zz"; },
           [](WgRequest& r) { r.dns = "1.1.1.1, dns.example"; },
       }) {
    auto harness = makeHarness();
    EngineHarness& h = *harness;
    auto request = wireGuardRequest("192.0.2.1:51820");
    mutate(request);
    h.engine->startWireGuard(request);
    EXPECT_EQ(h.engine->snapshot().error, code::tunnelFailed);
    EXPECT_TRUE(h.library.wireGuardStartsCopy().empty());
  }
}

// The kind given to the innermost error must survive each wrap, because the code shown to the user
// depends on it. An error created without a kind ends as tunnel_failed. Both transports have to
// agree, so every case runs through each of them.
TEST(Engine, ClassifiesStartErrorsThroughWrapping) {
  const std::vector<std::pair<Error, std::string_view>> cases = {
      {Error("нет подключения к интернету", ErrorKind::noInternet).wrap("маршрут").wrap("сеть"),
       code::noInternet},
      {Error("dial udp: connection refused", ErrorKind::networkOperation).wrap("устройство"),
       code::serverUnreachable},
      {Error("адаптер не создан").wrap("туннель"), code::tunnelFailed},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(classify(error), expected);
    for (bool wireGuard : {true, false}) {
      auto harness = makeHarness();
      EngineHarness& h = *harness;
      h.library.queueStartOutcome(fail(error));
      if (wireGuard) {
        h.engine->startWireGuard(wireGuardRequest("192.0.2.1:51820"));
      } else {
        h.engine->startXray(xrayRequest("192.0.2.1:443"));
      }
      const Status status = h.engine->snapshot();
      EXPECT_EQ(status.stage, stage::error);
      EXPECT_EQ(status.error, expected);
      // The log gets the full wrapped text, while the status holds just the short code.
      EXPECT_TRUE(h.logged("ошибка туннеля (" + std::string(expected) + "): " + error.text()));
      // The failed start's leftovers are torn down.
      EXPECT_GE(h.library.stops, 2);
    }
  }
}

// The watch polls once right away and then sleeps for 250 ms between polls. Waiting for that first
// sleep before setting the handshake makes sure the connecting stage is really seen; otherwise the
// first poll could connect at once.
TEST(Engine, WireGuardConnectsAtTheFirstHandshake) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.library.rx = 1200;
  h.library.tx = 800;
  h.engine->startWireGuard(wireGuardRequest("192.0.2.1:51820"));
  h.clock.waitUntilAsleep();  // the first poll found no handshake
  EXPECT_EQ(h.engine->snapshot().stage, stage::connecting);
  h.library.handshake = 1765000000;
  h.clock.advance(250ms);
  // The watch runs in its own task, so the new stage appears some time after the clock has moved.
  Status status = h.waitForStage(stage::connected);
  EXPECT_EQ(status.stage, stage::connected);
  EXPECT_EQ(status.transport, transport::wireguard);
  EXPECT_EQ(status.nodeCode, "de-1");
  EXPECT_EQ(status.bytesIn, 1200);
  EXPECT_EQ(status.bytesOut, 800);
  EXPECT_EQ(status.lastHandshake, 1765000000);
  EXPECT_TRUE(h.logged("stage=connected transport=wireguard node=de-1 error="));
}

TEST(Engine, WireGuardWithoutHandshakeGivesUpAfterFifteenSeconds) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.library.rx = 5;
  h.engine->startWireGuard(wireGuardRequest("192.0.2.1:51820"));
  // Read after the start has returned, because a start makes a stop of its own and only the one
  // made on giving up should count.
  const int stopsBefore = h.library.stops;
  // Polls at 0, 0.25, ..., 15.0 seconds find no handshake and are still within the deadline.
  for (int i = 0; i < 60; ++i) h.clock.advanceWhenAsleep(250ms);
  // Sixty steps of 250 ms make 15.0 seconds. Waiting for the next sleep proves that the poll at
  // exactly 15.0 is over and did not give up; the one at 15.25 is the first past the deadline.
  h.clock.waitUntilAsleep();
  EXPECT_EQ(h.engine->snapshot().stage, stage::connecting);
  h.clock.advance(250ms);
  Status status = h.waitForStage(stage::error);
  EXPECT_EQ(status.error, code::serverNoResponse);
  // The library still reports 5 received bytes, but a status in the error stage shows none.
  EXPECT_EQ(status.bytesIn, 0);
  h.finish();
  EXPECT_GT(h.library.stops, stopsBefore);
  // Running out of time has no underlying error to report, so no reason line is written, only the
  // stage line.
  for (const auto& line : h.lines()) EXPECT_FALSE(line.starts_with("ошибка туннеля")) << line;
  EXPECT_TRUE(h.logged("stage=error transport=wireguard node=de-1 error=server_no_response"));
}

// The handshake is set after the stop, so a watch that still counted would connect at its next
// poll. The clock step wakes it, and finish() joins it before the log is read.
TEST(Engine, StopEndsARunningWatch) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.engine->startWireGuard(wireGuardRequest("192.0.2.1:51820"));
  h.clock.waitUntilAsleep();  // the watch is polling
  h.engine->announce(statusOf(stage::disconnecting));
  h.engine->stop();
  h.library.handshake = 1765000000;
  h.clock.advance(250ms);
  h.finish();
  for (const auto& line : h.lines()) EXPECT_FALSE(line.starts_with("stage=connected")) << line;
  EXPECT_EQ(h.lines().back(), "stage=disconnected transport= node= error=");
}

// A new start ends the previous session whichever transport it used. The Xray start has no probe
// and connects at once, so its line has to remain the last one.
TEST(Engine, NewerStartEndsARunningWatch) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.engine->startWireGuard(wireGuardRequest("192.0.2.1:51820", "old"));
  h.clock.waitUntilAsleep();
  h.engine->startXray(xrayRequest("192.0.2.1:443"));
  EXPECT_EQ(h.engine->snapshot().transport, transport::xray);
  h.library.handshake = 1765000000;  // the old watch would connect if it still counted
  h.clock.advance(250ms);
  h.finish();
  EXPECT_FALSE(h.logged("stage=connected transport=wireguard node=old error="));
  EXPECT_EQ(h.lines().back(), "stage=connected transport=xray node=nl-2 error=");
}

// A watch whose deadline passes while a newer start holds the engine must find, once it gets the
// commands lock, that its session is gone: it may neither stop the newer tunnel nor record its error.
TEST(Engine, StaleWatchPastItsDeadlineLeavesTheNewerTunnelAlone) {
  // Both gates are declared before the harness, so the engine's tasks are joined before the gates
  // they may wait in are destroyed.
  Gate watchDecides;
  Gate newerStart;
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.library.handshakeGate = &watchDecides;  // the first poll stops after its session check
  h.engine->startWireGuard(wireGuardRequest("192.0.2.1:51820", "old"));
  watchDecides.waitForVisitor();
  // The old watch is held in the gate and not asleep, so this step wakes nobody. It reads the new
  // time after its release and finds 16 seconds gone, against a limit of 15.
  h.clock.advance(16s);  // past the old watch's deadline

  h.library.queueStartOutcome({}, &newerStart);
  // Must run as a task: the start blocks in its gate, and on the test's own thread nobody would be
  // left to open it.
  h.engine->runTask([&h] { h.engine->startWireGuard(wireGuardRequest("192.0.2.1:51820", "new")); });
  newerStart.waitForVisitor();  // the newer start holds the commands lock
  // By now the newer start has made its own stop, so any further one could come only from the
  // stale watch.
  const int stopsBefore = h.library.stops;
  // Cleared before the gate opens, so that the newer tunnel's watch polls without being held; the
  // old watch is already inside.
  h.library.handshakeGate = nullptr;
  watchDecides.open();  // no handshake: the old watch sees its deadline passed and waits for the lock
  newerStart.open();
  h.clock.waitUntilAsleep();  // the newer start is done and its own watch polls

  EXPECT_EQ(h.engine->snapshot().nodeCode, "new");
  h.finish();  // joins the old watch, whatever it decided
  // Finishing ends the newer watch without a stop or a log line, so an equal count and an
  // unchanged last line show that the old watch did nothing.
  EXPECT_EQ(h.library.stops, stopsBefore);
  EXPECT_EQ(h.lines().back(), "stage=connecting transport=wireguard node=new");
}

// From one tunnel to the next and after a failure the kill switch stays closed; only a stop opens it.
TEST(Engine, OnlyAStopOpensTheKillSwitch) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.library.handshake = 1765000000;
  h.engine->startWireGuard(wireGuardRequest("192.0.2.1:51820"));
  h.waitForStage(stage::connected);
  EXPECT_EQ(h.library.blockingStops, 1);
  h.library.queueStartOutcome(fail("адаптер не создан"));
  h.engine->startWireGuard(wireGuardRequest("192.0.2.1:51820"));
  EXPECT_EQ(h.engine->snapshot().stage, stage::error);
  EXPECT_EQ(h.library.blockingStops, 3);  // before the start and after its failure
  EXPECT_EQ(h.library.stops, 3);
  h.engine->stop();
  EXPECT_EQ(h.library.blockingStops, 3);
  EXPECT_EQ(h.library.stops, 4);
}

// Announcing changes the status and the log at once, before the task that does the stopping has
// run. The end state equals a default status, with no transport, node or error left over.
TEST(Engine, StopWhileIdleEndsDisconnected) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.engine->announce(statusOf(stage::disconnecting));
  EXPECT_EQ(h.engine->snapshot().stage, stage::disconnecting);
  h.engine->runTask([&] { h.engine->stop(); });
  EXPECT_EQ(h.waitForStage(stage::disconnected), Status{});
  EXPECT_EQ(h.lines(), (std::vector<std::string>{"stage=disconnecting transport= node=",
                                                 "stage=disconnected transport= node= error="}));
}

// A start overtaken by a newer request can neither connect nor fail in the status; the newer request
// then stops the older tunnel and wins.
TEST(Engine, OvertakenStartCannotRecordItsOutcome) {
  for (bool olderFails : {false, true}) {
    SCOPED_TRACE(olderFails);
    Gate older;  // outlives the engine's tasks
    auto harness = makeHarness();
    EngineHarness& h = *harness;
    // The gate holds the older start inside the library call, so the newer request arrives while
    // the older outcome is still open.
    h.library.queueStartOutcome(olderFails ? Result<>(fail("адаптер не создан")) : Result<>(), &older);
    h.library.handshake = 1765000000;  // any watch would connect at its first poll

    auto announceAndRun = [&](std::string nodeCode) {
      Status connecting = statusOf(stage::connecting, transport::wireguard, nodeCode);
      // The announcement is made on the test's thread, before the task is queued. That is what
      // overtakes the older start: its session is outdated before its library call returns.
      h.engine->announce(connecting);
      EXPECT_EQ(h.engine->snapshot().nodeCode, nodeCode);
      h.engine->runTask(
          [&h, nodeCode] { h.engine->startWireGuard(wireGuardRequest("192.0.2.1:51820", nodeCode)); });
    };
    announceAndRun("old");
    older.waitForVisitor();
    announceAndRun("new");
    // The newer start cannot get to its stop while the older one is held in the library, so this
    // count is taken before that stop.
    const int stopsBefore = h.library.stops;
    older.open();

    Status status = h.waitForStage(stage::connected);
    EXPECT_EQ(status.nodeCode, "new");
    h.finish();
    EXPECT_GT(h.library.stops, stopsBefore);
    EXPECT_FALSE(h.logged("stage=connected transport=wireguard node=old error="));
    EXPECT_FALSE(h.logged("stage=error transport=wireguard node=old error=tunnel_failed"));
    EXPECT_EQ(h.lines().back(), "stage=connected transport=wireguard node=new error=");
  }
}

// The node is dialed before the tunnel is set up, so an unreachable server is reported without the
// library having been asked to start.
TEST(Engine, XrayDialFailureMeansUnreachable) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.network.failDials(
      Error("dial tcp 192.0.2.1:443: connect: connection refused", ErrorKind::networkOperation));
  h.engine->startXray(xrayRequest("192.0.2.1:443"));
  EXPECT_EQ(h.engine->snapshot().error, code::serverUnreachable);
  EXPECT_EQ(h.network.dialLimit, 5s);
  EXPECT_TRUE(h.library.xrayStartsCopy().empty());
  EXPECT_TRUE(
      h.logged("ошибка туннеля (server_unreachable): dial tcp 192.0.2.1:443: connect: connection refused"));
}

TEST(Engine, XrayWithoutProbeConnectsAtOnce) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.network.answer("node.example", std::vector<IpAddress>{ip("2001:db8::5"), ip("203.0.113.5")});
  auto request = xrayRequest("node.example:8443");
  request.network = "xhttp";
  request.xhttpPath = "/sync";
  request.fingerprint = "firefox";
  h.engine->startXray(request);
  EXPECT_EQ(h.engine->snapshot().stage, stage::connected);
  // IPv4 is preferred here too, although the IPv6 answer came first. The dialed address is the one
  // given to the core below, so the check and the tunnel use the same server.
  EXPECT_EQ(h.network.dials, std::vector<std::string>{"203.0.113.5:8443"});

  auto starts = h.library.xrayStartsCopy();
  ASSERT_EQ(starts.size(), 1u);
  // Starting from the library's defaults means that every parameter not set below must have been
  // left alone by the engine. The flow is one of them, and it is also compared with its literal
  // value.
  tunnelcore::Params expected = tunnelcore::NewParams();
  expected.Address = "203.0.113.5";
  expected.Port = 8443;
  expected.UUID = request.uuid;
  expected.PublicKey = "pk";
  expected.ShortID = "ab12";
  expected.ServerName = "www.example.com";
  expected.Fingerprint = "firefox";
  expected.Network = "xhttp";
  expected.XHTTPPath = "/sync";
  EXPECT_EQ(starts[0].params, expected);
  EXPECT_EQ(starts[0].params.Flow, "xtls-rprx-vision");
  // The MTU, tunnel prefixes and DNS servers are the engine's own for this transport; nothing set
  // in this request leads to them.
  EXPECT_EQ(starts[0].mtu, 1500);
  ASSERT_EQ(starts[0].prefixes.size(), 2u);
  EXPECT_EQ(starts[0].prefixes[0].toString(), "172.19.0.1/30");
  EXPECT_EQ(starts[0].prefixes[1].toString(), "fdfe:dcba:9876::1/126");
  ASSERT_EQ(starts[0].dns.size(), 2u);
  EXPECT_EQ(starts[0].dns[0].toString(), "1.1.1.1");
  EXPECT_EQ(starts[0].dns[1].toString(), "9.9.9.9");
}

// The first pass lets the probe succeed; the second makes it fail with a text that must reach the
// log unchanged.
TEST(Engine, XrayProbeDecidesTheOutcome) {
  for (std::string failure : {std::string(), std::string("скачано 0 байт из 65536")}) {
    Gate probe;  // outlives the engine's tasks
    auto harness = makeHarness();
    EngineHarness& h = *harness;
    h.library.setProbeOutcome(failure, &probe);
    auto request = xrayRequest("192.0.2.1:443");
    request.probeUrl = "https://api.example/probe";
    h.engine->startXray(request);
    probe.waitForVisitor();
    // startXray has returned while the probe is still held, so the probe runs in a task of its own
    // and the stage stays connecting until it is decided.
    EXPECT_EQ(h.engine->snapshot().stage, stage::connecting);
    probe.open();
    if (failure.empty()) {
      EXPECT_EQ(h.waitForStage(stage::connected).stage, stage::connected);
    } else {
      EXPECT_EQ(h.waitForStage(stage::error).error, code::transportBlocked);
      EXPECT_TRUE(h.logged("ошибка туннеля (transport_blocked): " + failure));
    }
    EXPECT_EQ(h.library.probesCopy(), std::vector<std::string>{"https://api.example/probe 65536 10000"});
  }
}

// The library reports nonzero counters all along, so every zero here comes from the engine. An
// idle engine shows 0, an announced connecting stage shows the live 20, and the error stage shows
// zeros again.
TEST(Engine, CountersAreLiveOnlyWhileConnectingOrConnected) {
  auto harness = makeHarness();
  EngineHarness& h = *harness;
  h.library.rx = 10;
  h.library.tx = 20;
  h.library.handshake = 30;
  EXPECT_EQ(h.engine->snapshot().bytesIn, 0);
  h.engine->announce(statusOf(stage::connecting, transport::xray, "x"));
  EXPECT_EQ(h.engine->snapshot().bytesOut, 20);
  // Port 0 is rejected while the endpoint is parsed, which is a quick way to the error stage
  // without any tunnel.
  h.engine->startXray(xrayRequest("192.0.2.1:0"));
  Status failed = h.engine->snapshot();
  EXPECT_EQ(failed.stage, stage::error);
  EXPECT_EQ(failed.bytesIn + failed.bytesOut + failed.lastHandshake, 0);
}

}  // namespace
}  // namespace velmo::cmd
