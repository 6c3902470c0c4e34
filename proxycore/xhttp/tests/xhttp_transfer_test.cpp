// Our XHTTP client against our XHTTP server over loopback TCP (HTTP/2 with prior knowledge): bytes both
// ways in every mode, end of stream, and how sessions share HTTP/2 connections.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "proxycore/xhttp/tests/xhttp_test_support.hpp"

namespace velmo::proxycore::xhttp {
namespace {

using namespace testing;
using namespace boost::asio::experimental::awaitable_operators;

// Repeatable bytes from a linear congruential generator whose 32-bit state wraps by design. The
// top byte is used because the low bits repeat quickly: with an odd factor and an odd increment,
// the lowest bit simply alternates.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// Each byte is mixed in before the multiplication, so swapped bytes change the result as well as
// altered ones. Comparing two numbers keeps a failure message short where the data runs to
// megabytes.
uint64_t checksum(std::span<const uint8_t> bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

// Writes in uneven pieces, as a proxied TCP connection would.
asio::awaitable<Result<>> writeAll(ByteStream& stream, std::span<const uint8_t> data) {
  size_t piece = 1000;
  while (!data.empty()) {
    const size_t n = std::min(piece, data.size());
    if (auto written = co_await stream.write(data.first(n)); !written) co_return written;
    data = data.subspan(n);
    // Sizes go 1000, 3001, 9004, 27013, 11039 and so on. The remainder is at most 70000 and one is
    // added, so a piece is between 1 and 70001 bytes and the loop always advances.
    piece = piece * 3 % 70001 + 1;
  }
  co_return Result<>{};
}

// Reads until it has at least size bytes. Surplus bytes from the last read are kept, so a caller
// that checks the size or the checksum notices them. An end of stream before that point is an
// error that tells how much had arrived.
asio::awaitable<Result<std::vector<uint8_t>>> readExactly(ByteStream& stream, size_t size) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(50000);
  while (out.size() < size) {
    auto n = co_await stream.readSome(buffer);
    if (!n) co_return fail(n.error());
    if (*n == 0) co_return fail("eof after " + std::to_string(out.size()) + " bytes");
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*n));
  }
  co_return out;
}

// Failed transfers fill in just the error, which leaves both checksums at 0 and therefore equal.
// Callers must check error before they compare them.
struct TransferOutcome {
  std::string error;
  uint64_t sent = 0;
  uint64_t received = 0;
  size_t receivedSize = 0;
  bool sawEndOfStream = false;
};

asio::awaitable<TransferOutcome> transfer(XhttpClient& client, size_t size, bool expectEnd) {
  TransferOutcome outcome;
  auto opened = co_await client.open();
  if (!opened) co_return TransferOutcome{opened.error().text()};
  ByteStream& stream = **opened;
  // Seeding with the size gives transfers of different sizes different contents, so bytes that
  // strayed between parallel sessions would show in the checksum.
  const auto data = pattern(size, static_cast<uint32_t>(size));
  outcome.sent = checksum(data);
  // Writing and reading run side by side, because the echo comes back during the upload and unread
  // data would use up the flow-control windows and stall both directions. A failed Result is a
  // value and not an exception, so the operator still waits for the other half.
  auto [written, echoed] = co_await (writeAll(stream, data) && readExactly(stream, size));
  if (!written) co_return TransferOutcome{written.error().text()};
  if (!echoed) co_return TransferOutcome{echoed.error().text()};
  outcome.received = checksum(*echoed);
  outcome.receivedSize = echoed->size();
  if (expectEnd) {
    if (auto shut = co_await stream.shutdown(); !shut) co_return TransferOutcome{shut.error().text()};
    std::array<uint8_t, 16> rest{};
    auto n = co_await stream.readSome(rest);
    // True only if the next read reports the end. Extra bytes after the payload, or a read error,
    // leave it false.
    outcome.sawEndOfStream = n && *n == 0;
  }
  co_return outcome;
}

class XhttpTransfer : public ::testing::TestWithParam<const char*> {};

TEST_P(XhttpTransfer, BytesCrossBothWaysIntact) {
  asio::io_context io;
  LoopbackNode node(io, serverSettings());
  auto client = XhttpClient::create(io.get_executor(), clientSettings(GetParam()), node.dialer());
  ASSERT_TRUE(client) << client.error().text();
  // 3145745 bytes; the odd 17 keep the total from being a multiple of the usual buffer sizes, so a
  // short last piece is covered.
  constexpr size_t kSize = 3 * 1024 * 1024 + 17;
  // Packet-up cannot carry the end of the upload, so the echo never ends its answer there.
  const bool ends = std::string_view(GetParam()) != "packet-up";
  const auto outcome = runTask(io, transfer(**client, kSize, ends));
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.receivedSize, kSize);
  EXPECT_EQ(outcome.received, outcome.sent);
  if (ends) {
    EXPECT_TRUE(outcome.sawEndOfStream);
  }
  // However many requests a mode uses for one stream, the server must join them into a single
  // session.
  EXPECT_EQ(node.sessions, 1u);
  (*client)->close();
}

INSTANTIATE_TEST_SUITE_P(Modes, XhttpTransfer, ::testing::Values("stream-one", "stream-up", "packet-up"),
                         [](const auto& param) {
                           std::string name = param.param;
                           // Test names may not contain a dash, so "stream-one" becomes
                           // "streamone".
                           std::erase(name, '-');
                           return name;
                         });

TEST(XhttpClientMode, AutoIsStreamOneOverRealityAndPacketUpOtherwise) {
  asio::io_context io;
  // Never dialled: create() validates the settings and settles the mode without opening a
  // connection.
  auto dial = []() -> asio::awaitable<Result<std::unique_ptr<ByteStream>>> { co_return fail("unused"); };
  auto settings = clientSettings("auto");
  settings.security = Security::reality;
  EXPECT_EQ((*XhttpClient::create(io.get_executor(), settings, dial))->mode(), Mode::streamOne);
  settings.security = Security::tls;
  EXPECT_EQ((*XhttpClient::create(io.get_executor(), settings, dial))->mode(), Mode::packetUp);
  settings.path = "xh";
  EXPECT_FALSE(XhttpClient::create(io.get_executor(), settings, dial));
}

struct ReuseCase {
  const char* name;
  uint32_t maxConnections;
  Range maxRequestTimes;
  size_t sessions;
  size_t expectedConnections;
};

class XhttpConnectionReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(XhttpConnectionReuse, SessionsShareConnectionsUpToTheLimits) {
  const ReuseCase& c = GetParam();
  asio::io_context io;
  LoopbackNode node(io, serverSettings());
  auto settings = clientSettings("stream-one");
  settings.xmux.maxConnections = c.maxConnections;
  settings.xmux.maxRequestTimes = c.maxRequestTimes;
  auto client = XhttpClient::create(io.get_executor(), settings, node.dialer());
  ASSERT_TRUE(client);
  for (size_t i = 0; i < c.sessions; ++i) {
    // Sessions run one after another, each finished before the next opens, so sharing here means
    // reuse and not parallel use.
    const auto outcome = runTask(io, transfer(**client, 10000 + i, true));
    ASSERT_EQ(outcome.error, "") << "session " << i;
    EXPECT_EQ(outcome.received, outcome.sent);
  }
  // The client's own count and the node's must agree, which shows that no connection was opened
  // without being counted.
  EXPECT_EQ((*client)->connectionsOpened(), c.expectedConnections);
  EXPECT_EQ(node.accepted, c.expectedConnections);
  EXPECT_EQ(node.sessions, c.sessions);
  (*client)->close();
}

// With a limit of three, the first three sessions each open a connection and the other two reuse
// them. With one connection and two requests allowed on each, five sessions split into 2, 2 and 1,
// which takes three connections. The 600 to 900 range is far above what these rows use, so it has
// no effect.
INSTANTIATE_TEST_SUITE_P(Xmux, XhttpConnectionReuse,
                         ::testing::Values(ReuseCase{"oneConnectionCarriesAll", 1, {600, 900}, 4, 1},
                                           ReuseCase{"defaultsOpenThreeThenReuse", 3, {600, 900}, 5, 3},
                                           ReuseCase{"requestLimitRetiresAConnection", 1, {2, 2}, 5, 3}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(XhttpConnectionReuse, ParallelSessionsOnOneConnection) {
  asio::io_context io;
  LoopbackNode node(io, serverSettings());
  auto settings = clientSettings("stream-up");
  settings.xmux.maxConnections = 1;
  auto client = XhttpClient::create(io.get_executor(), settings, node.dialer());
  ASSERT_TRUE(client);
  // Both transfers are in flight together on the one permitted connection. Their sizes differ, so
  // their contents do too, and each checksum can match its own session alone.
  auto [a, b] = runTask(io, [&]() -> asio::awaitable<std::tuple<TransferOutcome, TransferOutcome>> {
    co_return co_await (transfer(**client, 300000, true) && transfer(**client, 200001, true));
  }());
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(a.received, a.sent);
  EXPECT_EQ(b.received, b.sent);
  EXPECT_EQ(node.accepted, 1u);
  (*client)->close();
}

}  // namespace
}  // namespace velmo::proxycore::xhttp
