// The stack's input path on its own: hostile packets are dropped and counted, and a SYN is answered only
// by the handler's decision.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <stdexcept>

#include "netstack/netstack.hpp"
#include "netstack/tests/capture_device.hpp"

namespace velmo::netstack {
namespace {

namespace asio = boost::asio;

// Both addresses run from the application to the remote side, source first, so the stack's answers
// carry the reversed pair.
const FlowAddress kV4{*IpAddress::parse("10.0.0.2"), 40000, *IpAddress::parse("93.184.216.34"), 443};
const FlowAddress kV6{*IpAddress::parse("fd00::2"), 40000, *IpAddress::parse("2001:db8::1"), 53};

// Builds a segment as the application's kernel would send it. The default sequence is 1000 and a
// SYN takes one number, so the segment after a default SYN must carry 1001.
std::vector<uint8_t> tcpPacket(const FlowAddress& address, uint8_t flags, uint32_t sequence = 1000,
                               uint32_t acknowledgement = 0, std::vector<uint8_t> payload = {}) {
  TcpSegment segment;
  segment.sequence = sequence;
  segment.acknowledgement = acknowledgement;
  segment.flags = flags;
  segment.window = 65535;
  segment.options.mss = 1460;
  segment.options.windowScale = 7;
  segment.payload = payload;
  std::vector<uint8_t> packet;
  buildTcpPacket(packet, address, segment);
  return packet;
}

std::vector<uint8_t> udpPacket(const FlowAddress& address, std::vector<uint8_t> payload) {
  std::vector<uint8_t> packet;
  buildUdpPacket(packet, address, payload);
  return packet;
}

// Serves as the handler for the plain input tests and keeps what reached it. Returning without
// accepting destroys the request, which the stack answers with a reset.
class RecordingHandler final : public Handler {
 public:
  std::function<bool(const FlowAddress&)> accept = [](const FlowAddress&) { return true; };
  int tcpRequests = 0;
  std::vector<std::vector<uint8_t>> datagrams;

  asio::awaitable<void> serveTcp(TcpRequest request) override {
    ++tcpRequests;
    if (!accept(request.address())) co_return;  // refuses
    auto socket = co_await request.accept();
    // The pending read keeps the socket in scope after acceptance. If the coroutine ended here the
    // socket would be destroyed, and closing it could add packets to the single answer the tests
    // expect.
    if (socket) (void)co_await socket->readSome(std::span<uint8_t>(buffer));
  }
  asio::awaitable<void> serveUdp(UdpFlow flow) override {
    while (auto datagram = co_await flow.receive()) datagrams.push_back(*datagram);
  }
  std::array<uint8_t, 64> buffer{};
};

// The short idle time-out lets a test see a UDP flow expire in real time without a long wait.
StackOptions options() {
  StackOptions options;
  options.udpIdleTimeout = std::chrono::milliseconds(50);
  return options;
}

class StackTest : public ::testing::Test {
 protected:
  // Order matters: the stack is built from the executor, device and handler declared above it, and
  // as the last member it is destroyed before them.
  asio::io_context io;
  testing::CaptureDevice device;
  RecordingHandler handler;
  Stack stack{io.get_executor(), device, handler, options()};

  // Hands over one packet, then runs whatever is ready, so handler coroutines have advanced to
  // their next wait when this returns. It does not wait for timers that are still to expire.
  void feed(const std::vector<uint8_t>& packet) {
    stack.input(packet);
    io.restart();  // poll() does nothing once the context ran out of work
    io.poll();
  }
  // The TCP flags of the one packet written since the last call.
  std::optional<uint8_t> answerFlags() {
    // No packet and several packets both give nullopt, which fails a comparison with expected
    // flags. In that case the written packets stay in the device.
    if (device.written.size() != 1) return std::nullopt;
    const ParsedPacket answer = parsePacket(device.written.front());
    device.written.clear();
    return answer.tcp.flags;
  }
};

// A packet made wrong in one way, and the counter that must take it.
struct Hostile {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> spoil;
  // A pointer to member lets one loop check a different counter for each case.
  uint64_t StackCounters::*counter;
};

TEST_F(StackTest, HostilePacketsAreDroppedAndCounted) {
  // Offsets count from the start of a 20-byte IPv4 header. Byte 0 holds version and header length,
  // so 0x44 claims 4 words, or 16 bytes. Byte 2 is the high half of the total length, so 0x7f
  // claims at least 32512 bytes. Bit 0x20 of byte 6 is "more fragments", and byte 9 is the
  // protocol. Byte 32 is byte 12 of the TCP header, where 0xf0 claims 15 words, or 60 bytes, more
  // than this segment holds.
  const std::vector<Hostile> cases = {
      {"empty", [](auto& p) { p.clear(); }, &StackCounters::malformed},
      {"version 5", [](auto& p) { p[0] = 0x55; }, &StackCounters::malformed},
      {"truncated IPv4 header", [](auto& p) { p.resize(12); }, &StackCounters::malformed},
      {"total length beyond the packet", [](auto& p) { p[2] = 0x7f; }, &StackCounters::malformed},
      {"header length below 20", [](auto& p) { p[0] = 0x44; }, &StackCounters::malformed},
      {"bad IPv4 header checksum", [](auto& p) { p[10] ^= 1; }, &StackCounters::malformed},
      {"bad TCP checksum", [](auto& p) { p.back() ^= 1; }, &StackCounters::malformed},
      {"TCP data offset beyond the segment", [](auto& p) { p[32] = 0xf0; }, &StackCounters::malformed},
      {"fragment", [](auto& p) { p[6] |= 0x20; }, &StackCounters::fragments},
      {"ICMP", [](auto& p) { p[9] = kProtocolIcmp; }, &StackCounters::icmp},
      {"GRE", [](auto& p) { p[9] = 47; }, &StackCounters::unsupported},
      {"multicast source", [](auto& p) { p[12] = 224; }, &StackCounters::malformed},
  };
  for (const Hostile& hostile : cases) {
    // The three payload bytes give the checksum case a last byte to flip that lies outside both
    // headers.
    std::vector<uint8_t> packet = tcpPacket(kV4, tcp_flags::syn, 1000, 0, {1, 2, 3});
    hostile.spoil(packet);
    // Changing the fragment bits or the protocol also breaks the header checksum, which could get
    // the packet counted as malformed instead. The size test keeps the writes below inside the
    // packet.
    if (packet.size() >= 20 && hostile.counter != &StackCounters::malformed) {
      // Only the one fault: the header checksum still holds.
      packet[10] = packet[11] = 0;
      // The checksum is the complement of the one's complement sum of ten 16-bit words, taken with
      // its own field at zero. Folding has to repeat because it can carry again: 0x2fffe becomes
      // 0x10000, then 1.
      uint32_t sum = 0;
      for (size_t i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(packet[i] << 8 | packet[i + 1]);
      while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
      packet[10] = static_cast<uint8_t>(~sum >> 8), packet[11] = static_cast<uint8_t>(~sum);
    }
    const StackCounters before = stack.counters();
    feed(packet);
    EXPECT_EQ(stack.counters().*hostile.counter, before.*hostile.counter + 1) << hostile.name;
    EXPECT_TRUE(device.written.empty()) << hostile.name;
    // Clearing here keeps an unexpected answer to one case from failing the cases after it.
    device.written.clear();
  }
  EXPECT_EQ(handler.tcpRequests, 0);
}

// IPv6 has no header checksum, so the next-header byte at offset 6 can be changed without a repair
// like the one for IPv4.
TEST_F(StackTest, HostileIpv6PacketsAreDroppedAndCounted) {
  std::vector<uint8_t> fragment = udpPacket(kV6, {1});
  fragment[6] = 44;
  std::vector<uint8_t> icmp = udpPacket(kV6, {1});
  icmp[6] = kProtocolIcmpV6;
  std::vector<uint8_t> longer = udpPacket(kV6, {1});
  // Byte 4 is the high half of the payload length. The true length is 9 (8 of UDP header, 1 of
  // data), and this makes it 0x1009, or 4105, far beyond the packet.
  longer[4] = 0x10;
  std::vector<uint8_t> badChecksum = udpPacket(kV6, {1});
  badChecksum.back() ^= 1;
  feed(fragment);
  feed(icmp);
  feed(longer);
  feed(badChecksum);
  EXPECT_EQ(stack.counters().fragments, 1u);
  EXPECT_EQ(stack.counters().icmp, 1u);
  // The overlong length and the bad checksum share this counter.
  EXPECT_EQ(stack.counters().malformed, 2u);
  EXPECT_TRUE(handler.datagrams.empty());
}

TEST_F(StackTest, SynIsAnsweredOnlyAfterTheHandlerAccepts) {
  bool decided = false;
  handler.accept = [&](const FlowAddress&) { return decided; };
  feed(tcpPacket(kV4, tcp_flags::syn));
  EXPECT_EQ(answerFlags(), tcp_flags::rst | tcp_flags::ack) << "a refusal is a reset";
  EXPECT_EQ(stack.counters().refusedTcp, 1u);

  decided = true;
  // The other address makes this a new connection, independent of the one just refused.
  feed(tcpPacket(kV6, tcp_flags::syn));
  EXPECT_EQ(device.written.size(), 1u);
  EXPECT_EQ(answerFlags(), tcp_flags::syn | tcp_flags::ack);
}

// A stray segment that carries an ACK is reset with its acknowledgement number as the sequence,
// here 777, so that the sender can take the reset as valid.
TEST_F(StackTest, SegmentOfNoConnectionIsReset) {
  feed(tcpPacket(kV4, tcp_flags::ack, 5000, 777));
  const ParsedPacket answer = parsePacket(device.written.at(0));
  EXPECT_EQ(answer.tcp.flags, tcp_flags::rst);
  EXPECT_EQ(answer.tcp.sequence, 777u);
  EXPECT_EQ(answer.address, kV4.reversed());
}

TEST_F(StackTest, UdpFlowEndsAfterItsIdleTime) {
  feed(udpPacket(kV6, {1, 2, 3}));
  feed(udpPacket(kV6, {4}));
  ASSERT_EQ(handler.datagrams.size(), 2u);
  EXPECT_EQ(stack.counters().udpFlows, 1u);
  io.restart();
  // The run is four times the 50 ms time-out, because a timer that fires early, after later
  // traffic, is armed again for the rest.
  io.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stack.counters().udpFlows, 0u);
}

class ThrowingHandler final : public Handler {
 public:
  asio::awaitable<void> serveTcp(TcpRequest) override {
    // The co_return after the throw is never reached, but it makes this function a coroutine. The
    // exception therefore surfaces when the coroutine runs, not at the call that creates it.
    throw std::runtime_error("handler failed");
    co_return;
  }
  asio::awaitable<void> serveUdp(UdpFlow) override { co_return; }
};

TEST(StackHandlers, HandlerThatThrowsResetsItsConnectionAndIsLogged) {
  asio::io_context io;
  testing::CaptureDevice device;
  ThrowingHandler handler;
  std::vector<std::string> logged;
  StackOptions options;
  options.failureLog = [&](std::string_view line) { logged.emplace_back(line); };
  Stack stack(io.get_executor(), device, handler, options);
  stack.input(tcpPacket(kV4, tcp_flags::syn));
  // run() returns only once no work is left, so the test also needs the failed connection to leave
  // no timer pending.
  io.run();
  ASSERT_EQ(device.written.size(), 1u);
  EXPECT_EQ(parsePacket(device.written.front()).tcp.flags, tcp_flags::rst | tcp_flags::ack);
  EXPECT_EQ(logged, std::vector<std::string>{"netstack TCP handler: handler failed"});
}

// Holds every SYN unanswered, as a handler does while it dials; serves UDP flows until `release` is
// cancelled, reading none of their datagrams, or (with `readFirst`) the first, as a relay does once its
// session is open.
class DialingHandler final : public Handler {
 public:
  // The timer never expires by itself; only cancel() ends a wait on it. Cancelling leaves the
  // expiry as it is, so later flows can wait on it again.
  explicit DialingHandler(asio::io_context& io) : release(io, asio::steady_timer::time_point::max()) {}
  std::vector<TcpRequest> waiting;
  asio::steady_timer release;
  bool readFirst = false;

  asio::awaitable<void> serveTcp(TcpRequest request) override {
    // Storing the request keeps it alive after the coroutine returns; destroying it unanswered
    // would refuse the connection.
    waiting.push_back(std::move(request));
    co_return;
  }
  asio::awaitable<void> serveUdp(UdpFlow flow) override {
    if (readFirst) (void)co_await flow.receive();
    (void)co_await release.async_wait(asio::as_tuple(asio::use_awaitable));
  }
};

class UncarriedInput : public ::testing::Test {
 protected:
  asio::io_context io;
  testing::CaptureDevice device;
  DialingHandler handler{io};
  size_t uncarried = 0;
  // The options are built in place because the callback needs `this`. `uncarried` is declared
  // before the stack, so it is initialised by the time the callback can run.
  Stack stack{io.get_executor(), device, handler, [this] {
                StackOptions options;
                options.maxTcpConnections = 1;
                options.uncarriedInput = [this](size_t bytes) { uncarried += bytes; };
                return options;
              }()};

  void feed(const std::vector<uint8_t>& packet) {
    stack.input(packet);
    io.restart();
    io.poll();
  }
  // Cancelling wakes only waits already begun, so the flows must have been polled as far as their
  // wait, which feed() does.
  void endUdpFlows() {
    handler.release.cancel();
    io.restart();
    io.poll();
  }
};

TEST_F(UncarriedInput, SynsCountWholeUntilTheHandlerAnswers) {
  const std::vector<uint8_t> syn = tcpPacket(kV4, tcp_flags::syn);
  feed(syn);
  feed(syn);  // the application's repeat while the dial goes on
  EXPECT_EQ(uncarried, 2 * syn.size());
  EXPECT_TRUE(device.written.empty()) << "nothing answered yet";
  // The held request already takes the single connection allowed, although it has not been
  // accepted.
  feed(tcpPacket(kV6, tcp_flags::syn));
  EXPECT_EQ(uncarried, 2 * syn.size()) << "refused at the limit: the stack's own answer";

  // The closure has a name because the coroutine reaches its captures through it, so it must
  // outlive the poll below.
  auto accepted = [&]() -> asio::awaitable<void> { (void)co_await handler.waiting.front().accept(); };
  asio::co_spawn(io, accepted(), asio::detached);
  io.restart();
  io.poll();
  feed(syn);  // a repeat that crossed the SYN-ACK: its connection is carried now
  EXPECT_EQ(uncarried, 2 * syn.size());
}

TEST_F(UncarriedInput, UdpDatagramsCountWhenTheFlowEndsUnread) {
  handler.readFirst = true;
  feed(udpPacket(kV6, {1, 2, 3}));
  feed(udpPacket(kV6, {4}));  // waits in a flow whose session is open
  endUdpFlows();
  EXPECT_EQ(uncarried, 0u) << "an opened flow: the relay counts what it carries";

  handler.readFirst = false;
  // A different source port makes this a separate flow, in which nothing has been read.
  const FlowAddress other{kV6.source, 40001, kV6.destination, 53};
  const std::vector<uint8_t> first = udpPacket(other, {1, 2, 3, 4, 5});
  const std::vector<uint8_t> second = udpPacket(other, {6});
  feed(first);
  feed(second);
  EXPECT_EQ(uncarried, 0u) << "not while the dial may still carry them";
  endUdpFlows();
  // Headers count too: 40 bytes of IPv6 and 8 of UDP make the packets 53 and 49 bytes, 102 in all.
  EXPECT_EQ(uncarried, first.size() + second.size());
}

// Writes 3000 bytes and its FIN, then reads to the end.
class WritingHandler final : public Handler {
 public:
  asio::awaitable<void> serveTcp(TcpRequest request) override {
    auto socket = co_await request.accept();
    if (!socket) co_return;
    // With the MSS of 1460 offered by the SYN, 3000 bytes need at least three segments, so a
    // time-out can resend the first while later data and the FIN are outstanding.
    const std::vector<uint8_t> data(3000, 0x61);
    (void)co_await socket->write(data);
    (void)co_await socket->shutdown();
    std::array<uint8_t, 64> buffer{};
    // Reading on keeps the socket open until the peer's FIN, reported as 0 bytes, or an error.
    while (true) {
      auto got = co_await socket->readSome(buffer);
      if (!got || *got == 0) break;
    }
  }
  asio::awaitable<void> serveUdp(UdpFlow) override { co_return; }
};

// Checks that an acknowledgement beyond the point a time-out rewound to is still accepted, and
// that the FIN it covers is not sent again.
TEST(TcpRetransmission, FinTakenBackByATimeOutIsStillAcknowledged) {
  asio::io_context io;
  testing::CaptureDevice device;
  WritingHandler handler;
  StackOptions options;
  options.sequenceSeed = 1;
  options.initialRto = std::chrono::milliseconds(20);
  options.minRto = std::chrono::milliseconds(20);
  Stack stack(io.get_executor(), device, handler, options);
  auto feed = [&](const std::vector<uint8_t>& packet) {
    stack.input(packet);
    io.restart();
    io.poll();
  };
  feed(tcpPacket(kV4, tcp_flags::syn, 1000));
  ASSERT_EQ(device.written.size(), 1u);
  const uint32_t iss = parsePacket(device.written.front()).tcp.sequence;
  device.written.clear();
  feed(tcpPacket(kV4, tcp_flags::ack, 1001, iss + 1));
  // The data and the FIN go out; nothing is acknowledged, so the time-out sends the first segment again.
  io.restart();
  // 30 ms is enough to pass the 20 ms time-out set above.
  io.run_for(std::chrono::milliseconds(30));
  device.written.clear();
  // Then everything arrives after all, the FIN included.
  feed(tcpPacket(kV4, tcp_flags::ack, 1001, iss + 1 + 3000 + 1));
  for (const auto& packet : device.written) {
    EXPECT_FALSE(parsePacket(packet).tcp.flags & tcp_flags::fin) << "a second FIN, past the first";
  }
  device.written.clear();
  feed(tcpPacket(kV4, tcp_flags::fin | tcp_flags::ack, 1001, iss + 3002));
  ASSERT_EQ(device.written.size(), 1u);
  const ParsedPacket last = parsePacket(device.written.front());
  EXPECT_EQ(last.tcp.flags, tcp_flags::ack);
  // The peer's FIN takes sequence number 1001, so the next one expected is 1002.
  EXPECT_EQ(last.tcp.acknowledgement, 1002u);
  EXPECT_EQ(stack.counters().tcpConnections, 0u) << "both sides ended";
}

}  // namespace
}  // namespace velmo::netstack
