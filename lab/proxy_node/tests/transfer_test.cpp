// Bulk data through the outbound and the node: 100 MB up and back down through an echo server behind the
// node, for Vision on TCP and for XHTTP, checked by SHA-256 both ways and against the traffic counters.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "lab/proxy_node/tests/node_world.hpp"

namespace velmo::lab::proxy_node::testing {
namespace {

// An exact multiple of kChunk, 1600 chunks, so the send loop stops at precisely this many bytes.
constexpr size_t kTotal = 100 * 1024 * 1024;
constexpr size_t kChunk = 64 * 1024;

// Owns its context from construction to destruction. finish() ends the digest, so it is called
// once, after the last add().
class Sha256 {
 public:
  Sha256() : _context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(_context, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(_context); }
  void add(std::span<const uint8_t> bytes) { EVP_DigestUpdate(_context, bytes.data(), bytes.size()); }
  std::array<uint8_t, 32> finish() {
    std::array<uint8_t, 32> digest{};
    EVP_DigestFinal_ex(_context, digest.data(), nullptr);
    return digest;
  }

 private:
  EVP_MD_CTX* _context;
};

// Filled in by the two coroutines of echoTransfer: the sender sets only `sent`, the receiver the
// other two fields.
struct Outcome {
  std::array<uint8_t, 32> sent{}, received{};
  size_t receivedBytes = 0;
};

// Streams kTotal bytes of a repeating random block (varied per chunk) while reading the echo back.
asio::awaitable<Result<Outcome>> echoTransfer(proxycore::ByteStream& stream) {
  using namespace asio::experimental::awaitable_operators;
  Outcome outcome;
  // The 251 spare bytes let a chunk start at any offset from 0 to 250 and still be kChunk long.
  const auto block = proxycore::vless::testing::randomBytes(kChunk + 251, 11);
  const auto send = [&]() -> asio::awaitable<Result<>> {
    Sha256 digest;
    for (size_t sent = 0; sent < kTotal; sent += kChunk) {
      // Chunk 0 starts at offset 0, chunk 250 at offset 250 and chunk 251 at 0 again. Neighbouring
      // chunks therefore differ, and a lost or swapped one shows up in the digest.
      const auto chunk = std::span(block).subspan((sent / kChunk) % 251, kChunk);
      digest.add(chunk);
      if (auto written = co_await stream.write(chunk); !written) co_return written;
    }
    outcome.sent = digest.finish();
    // Ends the upload only. The receiver keeps reading until it gets a zero count, which is how it
    // knows the echo is complete.
    co_return co_await stream.shutdown();
  };
  const auto receive = [&]() -> asio::awaitable<Result<>> {
    Sha256 digest;
    std::vector<uint8_t> buffer(kChunk);
    for (;;) {
      auto count = co_await stream.readSome(buffer);
      if (!count) co_return fail(count.error());
      if (*count == 0) break;
      digest.add(std::span(buffer).first(*count));
      outcome.receivedBytes += *count;
    }
    outcome.received = digest.finish();
    co_return Result<>{};
  };
  // Both directions must run together: with nobody reading the echo, buffers along the way could
  // fill and stall the upload. Failures come back as values, not exceptions, so one side failing
  // does not cancel the other, and both are awaited before either result is looked at.
  auto [sent, received] = co_await (send() && receive());
  if (!sent) co_return fail(sent.error().wrap("send"));
  // The byte count in the message tells a stream that never answered from one that broke partway.
  if (!received)
    co_return fail(
        received.error().wrap("receive after " + std::to_string(outcome.receivedBytes) + " bytes"));
  co_return outcome;
}

class Transfer : public ::testing::TestWithParam<proxycore::Transport> {};

TEST_P(Transfer, HundredMegabytesEchoIntactAndCounted) {
  VELMO_SKIP_UNLESS_ROOT();
  NodeWorld world;
  const uint16_t echo = proxycore::vless::testing::startTcpEcho(world.loop.io);
  auto outbound = world.outbound(world.settings(GetParam()));
  auto outcome = world.loop.run([&]() -> asio::awaitable<Result<Outcome>> {
    auto stream = co_await outbound->openTcp(loopback(echo));
    if (!stream) co_return fail(stream.error());
    // The result is kept rather than returned directly, so the stream is closed after a failed
    // transfer too.
    auto transferred = co_await echoTransfer(**stream);
    (*stream)->close();
    co_return transferred;
  }());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  EXPECT_EQ(outcome->receivedBytes, kTotal);
  // The digests are taken on this side of the outbound, over what was written and what was read
  // back, so equality covers the whole round trip.
  EXPECT_EQ(outcome->received, outcome->sent);

  const auto& traffic = outbound->traffic();
  EXPECT_EQ(traffic.uplinkName(), "outbound>>>proxy>>>traffic>>>uplink");
  EXPECT_EQ(traffic.downlinkName(), "outbound>>>proxy>>>traffic>>>downlink");
  // The payload plus VLESS and (for Vision) padding overhead, which stays small against 100 MB.
  EXPECT_GE(traffic.uplink(), kTotal);
  // The allowance is 2%, or 2 MiB: the count must stay below 106,954,752 bytes for a payload of
  // 104,857,600.
  EXPECT_LT(traffic.uplink(), kTotal + kTotal / 50);
  EXPECT_GE(traffic.downlink(), kTotal);
  EXPECT_LT(traffic.downlink(), kTotal + kTotal / 50);
}

INSTANTIATE_TEST_SUITE_P(Outbound, Transfer,
                         ::testing::Values(proxycore::Transport::raw, proxycore::Transport::xhttp),
                         [](const auto& param) {
                           return param.param == proxycore::Transport::raw ? "Vision" : "Xhttp";
                         });

}  // namespace
}  // namespace velmo::lab::proxy_node::testing
