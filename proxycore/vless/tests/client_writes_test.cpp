// What the client puts on the outer stream, write by write: the request header shares its write with the
// first payload (servers judge the first read), or goes alone after the wait; under Vision the wait
// sends a long-padded empty frame with it.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "proxycore/vless/direct_switchable_stream.hpp"
#include "proxycore/vless/request_header.hpp"
#include "proxycore/vless/tests/test_support.hpp"
#include "proxycore/vless/vless_client.hpp"

namespace velmo::proxycore::vless {
namespace {

using namespace testing;

const UserId kUser = *UserId::parse("b831381d-6324-4d53-ad4f-8cda48b30811");
const Destination kTarget = Destination::domain("example.com", 443);

// Records each write; reads end at once.
class RecordingStream final : public DirectSwitchableStream {
 public:
  explicit RecordingStream(std::shared_ptr<std::vector<std::vector<uint8_t>>> writes)
      : _writes(std::move(writes)) {}
  asio::awaitable<Result<size_t>> readSome(std::span<uint8_t>) override { co_return size_t{0}; }
  asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    _writes->emplace_back(data.begin(), data.end());
    co_return Result<>{};
  }
  asio::awaitable<Result<>> shutdown() override { co_return Result<>{}; }
  void close() override {}
  Result<> switchWritesToDirect() override { return {}; }
  Result<std::vector<uint8_t>> switchReadsToDirect() override { return std::vector<uint8_t>{}; }

 private:
  std::shared_ptr<std::vector<std::vector<uint8_t>>> _writes;
};

std::vector<std::vector<uint8_t>> writesOf(std::string_view flow,
                                           std::optional<std::vector<uint8_t>> payload) {
  Loop loop;
  auto writes = std::make_shared<std::vector<std::vector<uint8_t>>>();
  auto outcome = loop.run([&]() -> asio::awaitable<Result<>> {
    VlessClientOptions options;
    options.firstPayloadWait = std::chrono::milliseconds(10);
    auto stream =
        co_await openVlessTcp(std::make_unique<RecordingStream>(writes), kUser, flow, kTarget, options);
    if (!stream) co_return fail(stream.error());
    if (payload) {
      if (auto written = co_await (*stream)->write(*payload); !written) co_return written;
    } else {
      // Until the wait has sent the header, however slow the machine.
      asio::steady_timer timer(co_await asio::this_coro::executor);
      while (writes->empty()) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
      }
    }
    co_return Result<>{};
  }());
  EXPECT_TRUE(outcome) << outcome.error().text();
  return *writes;
}

TEST(ClientWritesTest, HeaderAndFirstPayloadShareOneWrite) {
  const std::vector<uint8_t> payload{'G', 'E', 'T', ' ', '/'};
  auto header = *encodeRequestHeader({kUser, "", Command::tcp, kTarget});
  auto writes = writesOf("", payload);
  ASSERT_EQ(writes.size(), 1u);
  header.insert(header.end(), payload.begin(), payload.end());
  EXPECT_EQ(writes[0], header);
}

TEST(ClientWritesTest, HeaderGoesAloneAfterTheWait) {
  auto writes = writesOf("", std::nullopt);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], *encodeRequestHeader({kUser, "", Command::tcp, kTarget}));
}

TEST(ClientWritesTest, VisionSendsHeaderAndFirstFrameTogether) {
  const auto header = *encodeRequestHeader({kUser, std::string(kVisionFlow), Command::tcp, kTarget});
  ASSERT_EQ(header.size(), 52u);
  for (const bool withPayload : {true, false}) {
    auto writes = writesOf(kVisionUdp443Flow,
                           withPayload ? std::optional(std::vector<uint8_t>(100, 0x42)) : std::nullopt);
    ASSERT_EQ(writes.size(), 1u) << withPayload;
    const auto& w = writes[0];
    ASSERT_GT(w.size(), header.size() + 21);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), w.begin())) << "the -udp443 name goes out as Vision";
    EXPECT_TRUE(std::equal(kUser.bytes().begin(), kUser.bytes().end(), w.begin() + 52));
    const size_t content = static_cast<size_t>(w[52 + 17] << 8 | w[52 + 18]);
    const size_t padding = static_cast<size_t>(w[52 + 19] << 8 | w[52 + 20]);
    EXPECT_EQ(content, withPayload ? 100u : 0u);
    EXPECT_EQ(w.size(), 52 + 21 + content + padding);
    if (!withPayload) {
      EXPECT_GE(padding, 900u) << "the empty frame hides the header's size";
    }
  }
}

TEST(ClientWritesTest, VisionNeedsAnOuterLayerThatCanGoDirect) {
  Loop loop;
  auto opened = loop.run([&]() -> asio::awaitable<Result<std::unique_ptr<ByteStream>>> {
    co_return co_await openVlessTcp(std::make_unique<TcpStream>(tcp::socket(loop.io)), kUser, kVisionFlow,
                                    kTarget);
  }());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().text().find("XTLS only supports TLS and REALITY directly"), std::string::npos);
}

}  // namespace
}  // namespace velmo::proxycore::vless
