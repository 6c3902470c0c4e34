// TUN devices in a private namespace:
//
//   test thread (in netns) ── fd ── velmo0  10.77.0.1/24, fd00:77::1/64
//                                     │
//                          the namespace's own IP stack
//
// The test writes an echo request from the peer address .2 into the fd; the kernel answers it, routes the
// answer back into velmo0, and the test reads it from the fd.

#include <arpa/inet.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "tun/tests/netns_fixture.hpp"
#include "tun/tun_device.hpp"

namespace velmo::tun {
namespace {

using testing::NetnsTest;

// One's-complement sum of big-endian 16-bit words with the carries folded back in: ff ff 00 02
// sums to 0x10001, folds to 0x0002 and returns 0xfffd. `sum` carries words added beforehand, here
// the ICMPv6 pseudo-header. The checksum field inside `data` must still be zero.
uint16_t internetChecksum(std::span<const uint8_t> data, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < data.size(); i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  // A last odd byte counts as the high half of a word padded with zero, so a final 05 adds 0x0500.
  if (data.size() % 2 != 0) sum += static_cast<uint32_t>(data.back() << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Stores in network byte order, whatever the host's: 0x7a11 becomes 7a 11. The packet must already
// reach past offset + 1, since nothing here grows it.
void putU16(std::vector<uint8_t>& packet, size_t offset, uint16_t value) {
  packet[offset] = static_cast<uint8_t>(value >> 8);
  packet[offset + 1] = static_cast<uint8_t>(value);
}

// EXPECT rather than ASSERT, because ASSERT_* cannot be used in a function that returns a value; a
// bad literal fails the test but the code runs on.
std::vector<uint8_t> addressBytes(int family, const char* text) {
  std::vector<uint8_t> bytes(family == AF_INET ? 4 : 16);
  EXPECT_EQ(inet_pton(family, text, bytes.data()), 1) << text;
  return bytes;
}

constexpr uint16_t kEchoId = 0x7a11;
constexpr uint16_t kEchoSequence = 7;
// Eleven bytes make the ICMP message 8 + 11 = 19 bytes long, so its checksum takes the odd-length
// branch.
const std::vector<uint8_t> kEchoPayload{'v', 'e', 'l', 'm', 'o', 0, 1, 2, 3, 4, 5};

// An ICMP (or ICMPv6) echo request from `source` to `destination` with kEchoPayload.
std::vector<uint8_t> echoRequest(int family, const char* source, const char* destination) {
  const auto from = addressBytes(family, source);
  const auto to = addressBytes(family, destination);
  const size_t headerSize = family == AF_INET ? 20 : 40;
  // 39 bytes for IPv4, 59 for IPv6, all zero at first. Fields not set below, such as the ICMP code
  // and the fragment fields, rely on that, and so do both checksums.
  std::vector<uint8_t> packet(headerSize + 8 + kEchoPayload.size());
  const auto icmpSize = static_cast<uint16_t>(packet.size() - headerSize);
  if (family == AF_INET) {
    // Version 4 and a header of 5 words, which is the 20 bytes assumed by headerSize.
    packet[0] = 0x45;
    putU16(packet, 2, static_cast<uint16_t>(packet.size()));
    packet[8] = 64;  // TTL
    packet[9] = 1;   // ICMP
    std::copy(from.begin(), from.end(), packet.begin() + 12);
    std::copy(to.begin(), to.end(), packet.begin() + 16);
    // Must come after every other header field is set, as the sum covers all 20 bytes.
    putU16(packet, 10, internetChecksum({packet.data(), 20}));
    packet[20] = 8;  // echo request
  } else {
    packet[0] = 0x60;
    // IPv6 counts only what follows its header, here 19, whereas the IPv4 length above includes
    // the header, 39.
    putU16(packet, 4, icmpSize);
    packet[6] = 58;  // ICMPv6
    packet[7] = 64;  // hop limit
    std::copy(from.begin(), from.end(), packet.begin() + 8);
    std::copy(to.begin(), to.end(), packet.begin() + 24);
    packet[40] = 128;  // echo request
  }
  putU16(packet, headerSize + 4, kEchoId);
  putU16(packet, headerSize + 6, kEchoSequence);
  std::copy(kEchoPayload.begin(), kEchoPayload.end(), packet.begin() + static_cast<long>(headerSize) + 8);
  uint32_t pseudoSum = 0;
  if (family == AF_INET6) {  // the ICMPv6 checksum covers a pseudo-header of addresses, length, next header
    // Source and destination lie side by side in bytes 8 to 39, so one loop sums both.
    for (size_t i = 8; i < 40; i += 2) pseudoSum += static_cast<uint32_t>(packet[i] << 8 | packet[i + 1]);
    pseudoSum += icmpSize + 58u;
  }
  // Comes last because it covers the type, id, sequence and payload. For IPv4 pseudoSum stays 0,
  // since ICMP there has no pseudo-header.
  putU16(packet, headerSize + 2, internetChecksum({packet.data() + headerSize, icmpSize}, pseudoSum));
  return packet;
}

bool isEchoReply(int family, std::span<const uint8_t> packet) {
  const size_t headerSize = family == AF_INET ? 20 : 40;
  // The exact size is checked first, so the indexing below stays in bounds even for an empty
  // packet. An IPv4 header with options would not match either.
  if (packet.size() != headerSize + 8 + kEchoPayload.size()) return false;
  const uint8_t version = packet[0] >> 4;
  const uint8_t replyType = family == AF_INET ? 0 : 129;
  const uint8_t protocol = family == AF_INET ? packet[9] : packet[6];
  return version == (family == AF_INET ? 4 : 6) && protocol == (family == AF_INET ? 1 : 58) &&
         packet[headerSize] == replyType &&
         (packet[headerSize + 4] << 8 | packet[headerSize + 5]) == kEchoId &&
         std::equal(kEchoPayload.begin(), kEchoPayload.end(),
                    packet.begin() + static_cast<long>(headerSize) + 8);
}

nlohmann::json linkDetails(NetnsTest& test, const std::string& name) {
  const std::string output = test.ip("-j link show dev " + name);
  // With exceptions off, unparsable output gives a discarded value, which is not an array. The
  // caller then gets an empty object, and its value() calls fall back to their defaults and fail
  // the expectations instead of throwing.
  auto links = nlohmann::json::parse(output, nullptr, false);
  if (!links.is_array() || links.empty()) return nlohmann::json::object();
  return links[0];
}

class TunLinux : public NetnsTest {};

TEST_F(TunLinux, OpensInterfaceWithNameAliasMtuAndLinkUp) {
  inNamespace([&] {
    boost::asio::io_context io;
    auto device = openTun(io, serviceTunOptions(1380));
    ASSERT_TRUE(device.has_value()) << device.error().text();
    EXPECT_EQ((*device)->name(), "velmo0");
    EXPECT_EQ((*device)->mtu(), 1380u);
    EXPECT_EQ((*device)->luid(), 0u);

    const auto link = linkDetails(*this, "velmo0");
    EXPECT_EQ(link.value("ifname", ""), "velmo0");
    EXPECT_EQ(link.value("ifalias", ""), "velmo VPN");
    EXPECT_EQ(link.value("mtu", 0), 1380);
    EXPECT_EQ(link.value("ifindex", 0u), (*device)->interfaceIndex());
    const auto flags = link.value("flags", nlohmann::json::array());
    EXPECT_NE(std::find(flags.begin(), flags.end(), "UP"), flags.end()) << flags.dump();

    (*device)->close();
    EXPECT_NE(primary().ip("link show dev velmo0").status, 0) << "the interface outlived close()";
  });
}

TEST_F(TunLinux, KernelFillsInNamePattern) {
  inNamespace([&] {
    boost::asio::io_context io;
    // The kernel replaces %d with the lowest free number, so name() has to report the name it
    // chose and not the pattern passed in.
    auto device = openTun(io, {.name = "vt%d", .alias = {}, .mtu = 1500});
    ASSERT_TRUE(device.has_value()) << device.error().text();
    EXPECT_EQ((*device)->name(), "vt0");
    EXPECT_EQ(linkDetails(*this, "vt0").value("mtu", 0), 1500);
  });
}

// "lo" exists but is no TUN interface, so the kernel refuses to attach to it.
TEST_F(TunLinux, NameOfNonTunInterfaceFailsWithContext) {
  inNamespace([&] {
    boost::asio::io_context io;
    auto device = openTun(io, {.name = "lo", .alias = {}, .mtu = 1420});
    ASSERT_FALSE(device.has_value());
    // rfind with position 0 is a starts-with test; the system's error text after the prefix is
    // left open.
    EXPECT_EQ(device.error().text().rfind("open TUN \"lo\": ioctl TUNSETIFF: ", 0), 0u)
        << device.error().text();
  });
}

// 20 is below the 68 bytes the kernel's TUN driver takes as its minimum. The refusal comes after
// the interface was created, so openTun has to remove it again.
TEST_F(TunLinux, MtuTheKernelRefusesFailsWithContextAndLeavesNoInterface) {
  inNamespace([&] {
    boost::asio::io_context io;
    auto device = openTun(io, {.name = "velmo0", .alias = {}, .mtu = 20});
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error().text().rfind("open TUN \"velmo0\": set MTU 20, alias and up: rtnetlink: ", 0),
              0u)
        << device.error().text();
    EXPECT_NE(primary().ip("link show dev velmo0").status, 0);
  });
}

// `peer` lies in the subnet of `localPrefix` but is assigned to no interface, so the kernel routes
// its answer out through velmo0.
struct EchoCase {
  int family;
  const char* localPrefix;
  const char* local;
  const char* peer;
};

class TunLinuxEcho : public NetnsTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(TunLinuxEcho, WrittenPacketReachesKernelAndItsAnswerIsRead) {
  const EchoCase& echo = GetParam();
  inNamespace([&] {
    boost::asio::io_context io;
    auto opened = openTun(io, serviceTunOptions(1420));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    TunDevice& device = **opened;
    // nodad skips duplicate address detection, during which an IPv6 address is tentative and not
    // yet usable for answers.
    ip(std::string("addr add ") + echo.localPrefix + " dev velmo0" +
       (echo.family == AF_INET6 ? " nodad" : ""));

    // Like ping, ask again until the answer comes: right after the address is added, the kernel may
    // still drop the first request (IPv6 sets the new link up in steps). Other traffic (router
    // solicitations, for one) may come in between.
    const auto request = echoRequest(echo.family, echo.peer, echo.local);
    boost::asio::steady_timer resend(io);
    // A std::function, so the lambda can call itself by name from the timer. It captures locals by
    // reference, which therefore have to outlive run_for.
    std::function<void()> ask = [&] {
      ASSERT_TRUE(device.write(request).has_value());
      resend.expires_after(std::chrono::milliseconds(200));
      resend.async_wait([&](const boost::system::error_code& error) {
        // A cancelled wait reports an error and ends the chain of resends.
        if (!error) ask();
      });
    };
    std::vector<uint8_t> buffer(device.mtu());
    bool answered = false;
    std::function<void()> readNext = [&] {
      device.asyncRead(buffer, [&](std::error_code error, std::size_t size) {
        ASSERT_FALSE(error) << error.message();
        // Starting the next read here keeps to one outstanding read, since the previous one has
        // just completed.
        if (!isEchoReply(echo.family, {buffer.data(), size})) return readNext();
        answered = true;
        // Without this the resend timer would keep run_for busy for its full ten seconds.
        io.stop();
      });
    };
    ask();
    readNext();
    io.run_for(std::chrono::seconds(10));  // a bound against a hang, not a measurement
    EXPECT_TRUE(answered);
  });
}

INSTANTIATE_TEST_SUITE_P(Families, TunLinuxEcho,
                         ::testing::Values(EchoCase{AF_INET, "10.77.0.1/24", "10.77.0.1", "10.77.0.2"},
                                           EchoCase{AF_INET6, "fd00:77::1/64", "fd00:77::1", "fd00:77::2"}),
                         [](const auto& test) { return test.param.family == AF_INET ? "IPv4" : "IPv6"; });

TEST_F(TunLinux, CloseCancelsPendingReadAndLaterCallsFail) {
  // No IPv6 on the new link, so no router solicitation can complete the read before close().
  ASSERT_EQ(test_support::runShell(primary().exec("sysctl -qw net.ipv6.conf.default.disable_ipv6=1")).status,
            0);
  inNamespace([&] {
    boost::asio::io_context io;
    auto opened = openTun(io, serviceTunOptions(1420));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    TunDevice& device = **opened;
    std::vector<uint8_t> buffer(device.mtu());
    std::optional<std::error_code> pending;
    std::optional<std::error_code> afterClose;
    device.asyncRead(buffer, [&](std::error_code error, std::size_t) { pending = error; });
    // Runs whatever is ready without blocking, so a read that could finish at once would show up
    // here.
    io.poll();
    EXPECT_FALSE(pending.has_value()) << "the read finished without a packet";

    device.close();
    // The second call checks that close() is idempotent.
    device.close();
    // A read begun after close() must still report through the io_context, so its handler may run
    // only in run_for below.
    device.asyncRead(buffer, [&](std::error_code error, std::size_t) { afterClose = error; });
    EXPECT_FALSE(afterClose.has_value()) << "the handler ran inside asyncRead";
    io.run_for(std::chrono::seconds(10));
    ASSERT_TRUE(pending.has_value());
    // Comparing with std::errc tests for equivalence, so a matching code from another error
    // category passes too.
    EXPECT_EQ(*pending, std::errc::operation_canceled);
    ASSERT_TRUE(afterClose.has_value());
    EXPECT_EQ(*afterClose, std::errc::operation_canceled);

    auto written = device.write(echoRequest(AF_INET, "10.77.0.2", "10.77.0.1"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text(), "write to TUN velmo0: device closed");
  });
}

}  // namespace
}  // namespace velmo::tun
