// The Linux kill switch against real traffic, tried from processes other than the one holding the table.
//
//   ns C: the client, holds the firewall                  ns O: the outside world
//   +---------------------------------------+             +-----------------------------------------+
//   | wan0  198.18.0.1/24   2001:db8:1::1/64 |-- veth ----| wan0  198.18.0.2/24   2001:db8:1::2/64  |
//   |       192.168.77.1/24 fd00:77::1/64    |            |       192.168.77.2/24 fd00:77::2/64     |
//   | vtun0 100.64.0.1/24   2001:db8:2::1/64 |-- veth ----| vtun0 100.64.0.2/24   2001:db8:2::2/64  |
//   |  (the "tunnel": the rules match it by  |            |       100.64.0.53 (the tunnel's DNS)     |
//   |   name like any other device)          |            |       100.64.0.54 (some other DNS)       |
//   | lo: echo servers on 127.0.0.1 and ::1  |            | echo servers: TCP 8080, UDP 5000 and 53  |
//   +---------------------------------------+             +-----------------------------------------+
//
// 198.18/15, 100.64/10 and 2001:db8::/32 lie outside every local network range, so they stand for the
// internet; 192.168.77/24 and fd00:77::/64 stand for the local network.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/firewall/firewall.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/shell.hpp"

namespace velmo::firewall {
namespace {

using test_support::ChildProcess;
using test_support::NetworkNamespace;
using ::testing::HasSubstr;
using ::testing::StartsWith;

test_support::CommandResult sh(const std::string& command) { return test_support::runShell(command); }

// A child speaking over its standard input and output; its standard error goes to the test log.
std::unique_ptr<ChildProcess> child(std::vector<std::string> argv) {
  return std::make_unique<ChildProcess>(std::move(argv), std::vector<std::string>{},
                                        std::vector<std::string>{}, false);
}

// Set by the suite's setup: the names of the client's and the outside's namespaces.
std::string kClient;
std::string kOutside;

std::string in(const std::string& ns, const std::string& command) {
  return "ip netns exec " + ns + " " + command;
}

bool run(const std::string& command) { return sh(command + " >/dev/null 2>&1").status == 0; }

// One echo request, answered "pong" by the servers in O; true when the answer came back.
bool tcpAnswers(const std::string& ns, const std::string& host, int port) {
  return sh("echo ping | " +
            in(ns, "socat -T2 - TCP:" + host + ":" + std::to_string(port) + ",connect-timeout=1 2>/dev/null"))
             .output.find("pong") != std::string::npos;
}
bool udpAnswers(const std::string& ns, const std::string& host, int port) {
  return sh("echo ping | " + in(ns, "socat -T2 - UDP:" + host + ":" + std::to_string(port) + " 2>/dev/null"))
             .output.find("pong") != std::string::npos;
}
// True when the kernel let the datagram out: a blocked one fails at once with EPERM.
bool udpSent(const std::string& ns, const std::string& host, int port) {
  return run("echo ping | " + in(ns, "socat - UDP-SENDTO:" + host + ":" + std::to_string(port)));
}
bool pingAnswers(const std::string& ns, const std::string& host) {
  return run(in(ns, "ping -n -c1 -W2 " + host));
}

bool markedAnswers(const std::string& protocol, const std::string& host, int port) {
  return run(
      in(kClient, std::string(MARKED_PROBE_PATH) + " " + protocol + " " + host + " " + std::to_string(port)));
}

// The service's listening sockets carry SO_MARK (SOL_SOCKET 1, SO_MARK 36) as well.
const std::string kServiceListenMark = ",setsockopt-listen=1:36:" + std::to_string(kServiceSocketMark);

bool tableExists(const std::string& ns) {
  return sh(in(ns, "nft list tables 2>/dev/null")).output.find("inet velmo") != std::string::npos;
}

class FirewallNetns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) {
      return;
    }
    NetworkNamespace::removeLeftovers("fw");
    _client = std::make_unique<NetworkNamespace>("fw");
    _outside = std::make_unique<NetworkNamespace>("fw");
    ASSERT_TRUE(_client->ok() && _outside->ok());
    kClient = _client->name();
    kOutside = _outside->name();
    const std::vector<std::string> setup = {
        "ip -n " + kClient + " link add wan0 type veth peer name wan0 netns " + kOutside,
        "ip -n " + kClient + " link add vtun0 type veth peer name vtun0 netns " + kOutside,
    };
    for (const std::string& command : setup) {
      ASSERT_TRUE(run(command)) << command;
    }
    const auto address = [](const std::string& ns, const std::string& device, const std::string& prefix) {
      ASSERT_TRUE(run("ip -n " + ns + " addr add " + prefix + " dev " + device + " nodad")) << prefix;
    };
    address(kClient, "wan0", "198.18.0.1/24");
    address(kClient, "wan0", "192.168.77.1/24");
    address(kClient, "wan0", "2001:db8:1::1/64");
    address(kClient, "wan0", "fd00:77::1/64");
    address(kClient, "vtun0", "100.64.0.1/24");
    address(kClient, "vtun0", "2001:db8:2::1/64");
    address(kOutside, "wan0", "198.18.0.2/24");
    address(kOutside, "wan0", "192.168.77.2/24");
    address(kOutside, "wan0", "2001:db8:1::2/64");
    address(kOutside, "wan0", "fd00:77::2/64");
    for (const char* prefix : {"100.64.0.2/24", "100.64.0.53/24", "100.64.0.54/24", "2001:db8:2::2/64"}) {
      address(kOutside, "vtun0", prefix);
    }
    for (const auto& ns : {kClient, kOutside}) {
      for (const char* device : {"wan0", "vtun0"}) {
        ASSERT_TRUE(run("ip -n " + ns + " link set " + std::string(device) + " up"));
      }
    }
    ASSERT_TRUE(run("ip -n " + kClient + " route add 224.0.0.0/4 dev wan0"));
    const std::vector<std::vector<std::string>> servers = {
        {kOutside, "TCP6-LISTEN:8080,ipv6only=0,"},
        {kOutside, "UDP6-RECVFROM:5000,ipv6only=0,"},
        // A DNS server answers from the address it was asked at, so each one is bound to its own.
        {kOutside, "UDP4-RECVFROM:53,bind=100.64.0.53,"},
        {kOutside, "UDP4-RECVFROM:53,bind=100.64.0.54,"},
        {kOutside, "UDP4-RECVFROM:53,bind=192.168.77.2,"},
        {kOutside, "UDP6-RECVFROM:53,bind=[2001:db8:2::2],"},
        // Stub resolvers on loopback, as systemd-resolved and dnsmasq run them.
        {kClient, "UDP4-RECVFROM:53,bind=127.0.0.53,"},
        {kClient, "UDP6-RECVFROM:53,bind=[::1],"},
        {kClient, "TCP6-LISTEN:7000,ipv6only=0,"},                            // loopback checks
        {kClient, "TCP6-LISTEN:9000,ipv6only=0,"},                            // an ordinary program listening
        {kClient, "TCP6-LISTEN:9001,ipv6only=0" + kServiceListenMark + ","},  // the service listening
    };
    // The servers read the request before answering: closing with unread data would reset the
    // connection, and the reset can overtake the answer.
    for (const auto& server : servers) {
      _servers.push_back(child({"ip", "netns", "exec", server[0], "socat", server[1] + "fork,reuseaddr",
                                "SYSTEM:read line; echo pong"}));
    }
    // Wait until every server answers, without timing anything.
    const std::vector<std::function<bool()>> ready = {
        [] { return tcpAnswers(kClient, "198.18.0.2", 8080); },
        [] { return udpAnswers(kClient, "198.18.0.2", 5000); },
        [] { return udpAnswers(kClient, "100.64.0.53", 53); },
        [] { return udpAnswers(kClient, "100.64.0.54", 53); },
        [] { return udpAnswers(kClient, "192.168.77.2", 53); },
        [] { return udpAnswers(kClient, "[2001:db8:2::2]", 53); },
        [] { return udpAnswers(kClient, "127.0.0.53", 53); },
        [] { return udpAnswers(kClient, "[::1]", 53); },
        [] { return tcpAnswers(kClient, "127.0.0.1", 7000); },
        [] { return tcpAnswers(kOutside, "198.18.0.1", 9000); },
        [] { return tcpAnswers(kOutside, "198.18.0.1", 9001); },
    };
    for (const auto& answers : ready) {
      for (int attempt = 0; attempt < 100 && !answers(); ++attempt) {
        usleep(50000);
      }
    }
  }

  static void TearDownTestSuite() {
    _servers.clear();
    _client.reset();
    _outside.reset();
  }

  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root for network namespaces";
    }
  }

  static std::unique_ptr<ChildProcess> holder(std::vector<std::string> options) {
    std::vector<std::string> argv = {"ip", "netns", "exec", kClient, FIREWALL_HOLD_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    return child(std::move(argv));
  }

  static std::unique_ptr<ChildProcess> enabled(std::vector<std::string> options) {
    auto process = holder(std::move(options));
    EXPECT_EQ(process->ask("enable"), "ok");
    return process;
  }

  static inline std::unique_ptr<NetworkNamespace> _client;
  static inline std::unique_ptr<NetworkNamespace> _outside;
  static inline std::vector<std::unique_ptr<ChildProcess>> _servers;
};

const std::vector<std::string> kTunnelWithDns = {"--tunnel", "vtun0", "--dns", "100.64.0.53"};

TEST_F(FirewallNetns, BlocksTheOutsideButKeepsLocalNetworksLoopbackAndTunnel) {
  ASSERT_TRUE(tcpAnswers(kClient, "198.18.0.2", 8080)) << "the outside must answer before the firewall";
  auto firewall = enabled(kTunnelWithDns);
  ASSERT_TRUE(tableExists(kClient));

  for (const char* outside : {"198.18.0.2", "[2001:db8:1::2]"}) {
    SCOPED_TRACE(outside);
    EXPECT_FALSE(tcpAnswers(kClient, outside, 8080));
    EXPECT_FALSE(udpAnswers(kClient, outside, 5000));
  }
  EXPECT_FALSE(pingAnswers(kClient, "198.18.0.2"));
  EXPECT_FALSE(pingAnswers(kClient, "2001:db8:1::2"));

  for (const char* local : {"192.168.77.2", "[fd00:77::2]"}) {
    SCOPED_TRACE(local);
    EXPECT_TRUE(tcpAnswers(kClient, local, 8080));
    EXPECT_TRUE(udpAnswers(kClient, local, 5000));
  }
  EXPECT_TRUE(pingAnswers(kClient, "192.168.77.2"));
  EXPECT_TRUE(pingAnswers(kClient, "fd00:77::2"));
  EXPECT_TRUE(udpSent(kClient, "239.255.255.250", 1900));  // SSDP multicast
  EXPECT_FALSE(udpSent(kClient, "198.18.0.2", 1900));

  EXPECT_TRUE(tcpAnswers(kClient, "127.0.0.1", 7000));
  EXPECT_TRUE(tcpAnswers(kClient, "[::1]", 7000));

  for (const char* tunnelPeer : {"100.64.0.2", "[2001:db8:2::2]"}) {
    SCOPED_TRACE(tunnelPeer);
    EXPECT_TRUE(tcpAnswers(kClient, tunnelPeer, 8080));
    EXPECT_TRUE(udpAnswers(kClient, tunnelPeer, 5000));
  }
  EXPECT_TRUE(pingAnswers(kClient, "100.64.0.2"));
}

TEST_F(FirewallNetns, DnsOnlyToTheTunnelsServersEvenThroughTheTunnel) {
  auto firewall = enabled(kTunnelWithDns);
  EXPECT_TRUE(udpAnswers(kClient, "100.64.0.53", 53));
  EXPECT_FALSE(udpAnswers(kClient, "100.64.0.54", 53));
  EXPECT_FALSE(udpAnswers(kClient, "[2001:db8:2::2]", 53));
  // Not even on the local network.
  EXPECT_FALSE(udpAnswers(kClient, "192.168.77.2", 53));
}

// Lookups go to a stub on loopback, which forwards them: its own queries meet the DNS rules.
TEST_F(FirewallNetns, DnsToALoopbackStubResolverPasses) {
  auto firewall = enabled(kTunnelWithDns);
  EXPECT_TRUE(udpAnswers(kClient, "127.0.0.53", 53));
  EXPECT_TRUE(udpAnswers(kClient, "[::1]", 53));
  EXPECT_FALSE(udpAnswers(kClient, "100.64.0.54", 53));
}

// Between two tunnels: nothing reaches the outside or the old tunnel but the node being connected, the
// service's own traffic and the local networks.
TEST_F(FirewallNetns, BlockLetsOnlyTheLocalNetworksTheServiceAndTheNodePass) {
  auto firewall = enabled(kTunnelWithDns);
  ASSERT_EQ(firewall->ask("block 198.18.0.2"), "ok");
  EXPECT_TRUE(tcpAnswers(kClient, "198.18.0.2", 8080));
  EXPECT_FALSE(tcpAnswers(kClient, "[2001:db8:1::2]", 8080));
  EXPECT_FALSE(tcpAnswers(kClient, "100.64.0.2", 8080));
  EXPECT_FALSE(udpAnswers(kClient, "100.64.0.53", 53));
  EXPECT_TRUE(markedAnswers("tcp", "2001:db8:1::2", 8080));
  EXPECT_TRUE(tcpAnswers(kClient, "192.168.77.2", 8080));
  EXPECT_TRUE(tcpAnswers(kClient, "127.0.0.1", 7000));

  ASSERT_EQ(firewall->ask("block"), "ok");
  EXPECT_FALSE(tcpAnswers(kClient, "198.18.0.2", 8080));
  ASSERT_EQ(firewall->ask("replace"), "ok");  // the next tunnel
  EXPECT_TRUE(tcpAnswers(kClient, "100.64.0.2", 8080));
  EXPECT_FALSE(tcpAnswers(kClient, "198.18.0.2", 8080));
}

// The swapped table still belongs to the holder's socket.
TEST_F(FirewallNetns, ReplacedRulesStillDieWithTheHolder) {
  auto firewall = enabled(kTunnelWithDns);
  ASSERT_EQ(firewall->ask("block"), "ok");
  ASSERT_EQ(firewall->ask("replace"), "ok");
  firewall->kill(SIGKILL);
  EXPECT_FALSE(tableExists(kClient));
}

TEST_F(FirewallNetns, TheServicesMarkedSocketsPass) {
  auto firewall = enabled(kTunnelWithDns);
  for (const char* outside : {"198.18.0.2", "2001:db8:1::2"}) {
    SCOPED_TRACE(outside);
    EXPECT_TRUE(markedAnswers("tcp", outside, 8080));
    EXPECT_TRUE(markedAnswers("udp", outside, 5000));
  }
  // Inbound: an ordinary listener is unreachable from the outside, the service's own is not.
  EXPECT_FALSE(tcpAnswers(kOutside, "198.18.0.1", 9000));
  EXPECT_TRUE(tcpAnswers(kOutside, "198.18.0.1", 9001));
}

TEST_F(FirewallNetns, WithoutLocalNetworksTheLanIsBlockedToo) {
  auto firewall = enabled({"--tunnel", "vtun0", "--no-local-networks"});
  EXPECT_FALSE(tcpAnswers(kClient, "192.168.77.2", 8080));
  EXPECT_FALSE(pingAnswers(kClient, "fd00:77::2"));
  EXPECT_TRUE(tcpAnswers(kClient, "100.64.0.2", 8080));
  // Without DNS servers there are no DNS filters: DNS through the tunnel works.
  EXPECT_TRUE(udpAnswers(kClient, "100.64.0.54", 53));
}

TEST_F(FirewallNetns, EnableTwiceFailsAndDisableRemovesEverything) {
  auto firewall = enabled(kTunnelWithDns);
  EXPECT_EQ(firewall->ask("enable"), "error: The firewall has already been enabled");
  EXPECT_TRUE(tableExists(kClient));
  EXPECT_EQ(firewall->ask("disable"), "ok");
  EXPECT_FALSE(tableExists(kClient));
  EXPECT_TRUE(tcpAnswers(kClient, "198.18.0.2", 8080));
  EXPECT_EQ(firewall->ask("disable"), "ok");
  // Off again, it can be switched on again.
  EXPECT_EQ(firewall->ask("enable"), "ok");
  EXPECT_FALSE(tcpAnswers(kClient, "198.18.0.2", 8080));
}

TEST_F(FirewallNetns, KillingTheHolderLeavesNoTable) {
  auto firewall = enabled(kTunnelWithDns);
  ASSERT_TRUE(tableExists(kClient));
  firewall->kill(SIGKILL);
  EXPECT_FALSE(tableExists(kClient));
  EXPECT_TRUE(tcpAnswers(kClient, "198.18.0.2", 8080));
}

TEST_F(FirewallNetns, AChildOfTheHolderDoesNotKeepTheTableAlive) {
  auto firewall = enabled(kTunnelWithDns);
  const std::string spawned = firewall->ask("spawn");
  ASSERT_THAT(spawned, StartsWith("ok "));
  const pid_t child = std::stoi(spawned.substr(3));
  firewall->kill(SIGKILL);
  EXPECT_FALSE(tableExists(kClient));
  ::kill(child, SIGKILL);  // its parent is gone, so init reaps it
}

TEST_F(FirewallNetns, DoNotRestrictBlocksNothing) {
  auto firewall = enabled({"--tunnel", "vtun0", "--dns", "100.64.0.53", "--do-not-restrict"});
  EXPECT_TRUE(tableExists(kClient));
  EXPECT_TRUE(tcpAnswers(kClient, "198.18.0.2", 8080));
  EXPECT_TRUE(udpAnswers(kClient, "100.64.0.54", 53));
}

TEST_F(FirewallNetns, InvalidInputFailsWithContextAndChangesNothing) {
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  const std::string index = sh(in(kClient, "cat /sys/class/net/wan0/ifindex")).output;
  const std::vector<Case> cases = {
      {{"--tunnel", "vtun9"}, "error: tunnel interface \"vtun9\": if_nametoindex: No such device"},
      {{"--tunnel", "vtun0\"; flush ruleset; #"}, "error: tunnel interface: invalid interface name"},
      {{"--tunnel", "vtun0 "}, "error: tunnel interface: invalid interface name \"vtun0 \""},
      {{"--tunnel", ""}, "error: tunnel interface: invalid interface name \"\""},
      {{"--tunnel", "a-very-long-name0"}, "error: tunnel interface: invalid interface name"},
      {{"--tunnel", "vtun0", "--index", index.substr(0, index.find('\n'))},
       "error: tunnel interface \"vtun0\": index " + index.substr(0, index.find('\n')) +
           " belongs to \"wan0\""},
      {{"--tunnel", "vtun0", "--index", "99999"}, "error: tunnel interface \"vtun0\": if_indextoname(99999)"},
      {{"--tunnel", "vtun0", "--dns", "0.0.0.0"}, "error: invalid DNS server address \"0.0.0.0\""},
      {{"--tunnel", "vtun0", "--dns", "1.1.1.1", "--dns", "::"},
       "error: invalid DNS server address \"::\": unspecified address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    auto firewall = holder(c.options);
    EXPECT_THAT(firewall->ask("enable"), StartsWith(c.error));
    EXPECT_FALSE(tableExists(kClient));
  }
  EXPECT_TRUE(tcpAnswers(kClient, "198.18.0.2", 8080));
}

}  // namespace
}  // namespace velmo::firewall
