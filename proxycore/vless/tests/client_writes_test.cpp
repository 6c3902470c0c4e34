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

// The server's first write, as one read of the outer stream: its response header and a Vision frame
// whose content is a TLS 1.3 ServerHello with supported_versions at `versionsAt` in the content.
std::vector<uint8_t> serverFirstFlight(size_t versionsAt) {
  std::vector<uint8_t> hello{0x16, 0x03, 0x03, 0, 0, 0x02, 0, 0, 0, 0x03, 0x03};
  hello.resize(hello.size() + 32, 0x11);  // random
  hello.push_back(32);
  hello.resize(hello.size() + 32, 0x22);  // session id
  hello.insert(hello.end(), {0x13, 0x01, 0x00, 0, 0});
  const size_t filler = versionsAt - hello.size() - 4;
  hello.insert(hello.end(), {0xff, 0x00, static_cast<uint8_t>(filler >> 8), static_cast<uint8_t>(filler)});
  hello.resize(hello.size() + filler, 0);
  hello.insert(hello.end(),
               {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04, 0x00, 0x33, 0x00, 0x24, 0x00, 0x1d, 0x00, 0x20});
  hello.resize(hello.size() + 32, 0x33);  // key share
  const size_t record = hello.size() - 5, message = record - 4, extensions = hello.size() - 81;
  hello[3] = static_cast<uint8_t>(record >> 8);
  hello[4] = static_cast<uint8_t>(record);
  hello[7] = static_cast<uint8_t>(message >> 8);
  hello[8] = static_cast<uint8_t>(message);
  hello[79] = static_cast<uint8_t>(extensions >> 8);
  hello[80] = static_cast<uint8_t>(extensions);

  std::vector<uint8_t> flight{0x00, 0x00};
  flight.insert(flight.end(), kUser.bytes().begin(), kUser.bytes().end());
  flight.insert(flight.end(), {0x00, static_cast<uint8_t>(hello.size() >> 8),
                               static_cast<uint8_t>(hello.size()), 0x00, 0x10});
  flight.insert(flight.end(), hello.begin(), hello.end());
  flight.resize(flight.size() + 16, 0);
  return flight;
}

// Hands out a script on reads and notes whether writes were switched to direct copy.
class ScriptedStream final : public DirectSwitchableStream {
 public:
  ScriptedStream(std::vector<uint8_t> script, bool& writesDirect)
      : _script(std::move(script)), _writesDirect(writesDirect) {}
  asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    const size_t n = std::min(out.size(), _script.size() - _offset);
    std::copy_n(_script.begin() + static_cast<ptrdiff_t>(_offset), n, out.begin());
    _offset += n;
    co_return n;
  }
  asio::awaitable<Result<>> write(std::span<const uint8_t>) override { co_return Result<>{}; }
  asio::awaitable<Result<>> shutdown() override { co_return Result<>{}; }
  void close() override {}
  Result<> switchWritesToDirect() override {
    _writesDirect = true;
    return {};
  }
  Result<std::vector<uint8_t>> switchReadsToDirect() override { return std::vector<uint8_t>{}; }

 private:
  std::vector<uint8_t> _script;
  size_t _offset = 0;
  bool& _writesDirect;
};

// The server's ServerHello arrives in one write; the client must judge it whole, however the response
// header's read is sized, or a supported_versions extension straddling the read's end passes unseen and
// the uplink ends its padding with "end" instead of going direct.
TEST(ClientWritesTest, VisionSeesTheWholeFirstServerWrite) {
  // The first Vision content byte sits 23 bytes into the stream: a cut at 512 bytes lands at 489.
  for (const size_t versionsAt : {size_t{200}, size_t{486}, size_t{489}, size_t{700}}) {
    SCOPED_TRACE(versionsAt);
    Loop loop;
    bool writesDirect = false;
    auto outcome = loop.run([&]() -> asio::awaitable<Result<>> {
      auto stream =
          co_await openVlessTcp(std::make_unique<ScriptedStream>(serverFirstFlight(versionsAt), writesDirect),
                                kUser, kVisionFlow, kTarget);
      if (!stream) co_return fail(stream.error());
      std::vector<uint8_t> clientHello{0x16, 0x03, 0x01, 0x00, 0x40, 0x01};
      clientHello.resize(0x45, 0x44);
      if (auto written = co_await (*stream)->write(clientHello); !written) co_return written;
      std::array<uint8_t, 8192> buffer{};
      auto count = co_await (*stream)->readSome(buffer);
      if (!count) co_return fail(count.error());
      const std::vector<uint8_t> data{0x17, 0x03, 0x03, 0x00, 0x04, 1, 2, 3, 4};
      co_return co_await (*stream)->write(data);
    }());
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_TRUE(writesDirect) << "TLS 1.3 seen, so the first application data goes direct";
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
