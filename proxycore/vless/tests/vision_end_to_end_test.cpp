// Vision through our client and our server over a stand-in outer layer (RecordStream):
//
//   curl --TLS 1.3--> relay --VLESS+Vision--> our server --TCP--> openssl s_server -WWW
//                     (client)  RecordStream   (serveVless)
//
// The inner HTTPS download must arrive intact, both directions must go direct, and the direct frame must
// be the last thing each side sent through the outer layer. Both ends read TLS one record at a time, as
// a TUN stack that passes segments on as they come would: Vision goes direct only at a write of whole
// application-data records, so a reader that cuts records apart may keep padding to the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "proxycore/net/dialer.hpp"
#include "proxycore/vless/relay.hpp"
#include "proxycore/vless/request_header.hpp"
#include "proxycore/vless/tests/record_aligned_stream.hpp"
#include "proxycore/vless/tests/record_stream.hpp"
#include "proxycore/vless/tests/test_support.hpp"
#include "proxycore/vless/vless_client.hpp"
#include "proxycore/vless/vless_server.hpp"

namespace velmo::proxycore::vless {
namespace {

using namespace testing;

const UserId kUser = *UserId::parse("0f1e2d3c-4b5a-4968-8776-655443322110");

struct Frame {
  uint8_t command;
  size_t content, padding;
};

// Walks Vision frames from `at` (which must hold the user id) to the first end or direct frame; returns
// them and the offset just past that frame.
std::pair<std::vector<Frame>, size_t> framesFrom(std::span<const uint8_t> bytes, size_t at) {
  std::vector<Frame> frames;
  if (bytes.size() < at + 16 ||
      !std::equal(kUser.bytes().begin(), kUser.bytes().end(), bytes.begin() + static_cast<ptrdiff_t>(at))) {
    return {frames, at};
  }
  at += 16;
  while (at + 5 <= bytes.size()) {
    Frame f{bytes[at], static_cast<size_t>(bytes[at + 1] << 8 | bytes[at + 2]),
            static_cast<size_t>(bytes[at + 3] << 8 | bytes[at + 4])};
    frames.push_back(f);
    at += 5 + f.content + f.padding;
    if (f.command != 0) break;
  }
  return {frames, at};
}

// The direct outbound, with TLS targets (those on `tlsPort`) read one record at a time.
class RecordAlignedOutbound final : public Outbound {
 public:
  asio::awaitable<Result<std::unique_ptr<ByteStream>>> dialTcp(const Destination& destination) override {
    auto stream = co_await _direct->dialTcp(destination);
    if (!stream) co_return fail(stream.error());
    if (destination.port != tlsPort) co_return std::move(*stream);
    co_return std::make_unique<RecordAlignedStream>(std::move(*stream));
  }
  std::atomic<uint16_t> tlsPort = 0;
  asio::awaitable<Result<std::unique_ptr<UdpOutboundSocket>>> openUdp() override {
    co_return co_await _direct->openUdp();
  }

 private:
  std::unique_ptr<Outbound> _direct = makeDirectOutbound();
};

class VisionEndToEndTest : public ::testing::Test {
 protected:
  VisionEndToEndTest() {
    _options.users = {{kUser, std::string(kVisionFlow)}};
    auto acceptor =
        std::make_shared<tcp::acceptor>(_loop.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    _serverPort = acceptor->local_endpoint().port();
    asio::co_spawn(
        _loop.io,
        [this, acceptor]() -> asio::awaitable<void> {
          for (;;) {
            auto socket = co_await acceptor->async_accept(asio::use_awaitable);
            auto stats = std::make_shared<RecordStats>();
            _serverStats.push_back(stats);
            asio::co_spawn(
                _loop.io,
                [this, stats, s = std::move(socket)]() mutable -> asio::awaitable<void> {
                  (void)co_await serveVless(std::make_unique<RecordStream>(std::move(s), stats), _options,
                                            *_outbound);
                },
                asio::detached);
          }
        },
        [](std::exception_ptr) {});
  }

  asio::awaitable<Result<std::unique_ptr<ByteStream>>> openVision(Destination destination) {
    auto socket = co_await dialTcp(tcp::endpoint(asio::ip::address_v4::loopback(), _serverPort));
    if (!socket) co_return fail(socket.error());
    auto stats = std::make_shared<RecordStats>();
    _clientStats.push_back(stats);
    co_return co_await openVlessTcp(std::make_unique<RecordStream>(std::move(*socket), stats), kUser,
                                    kVisionFlow, destination);
  }

  // Accepts application connections and carries each through Vision to `destination`.
  uint16_t startRelay(Destination destination) {
    auto acceptor =
        std::make_shared<tcp::acceptor>(_loop.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::co_spawn(
        _loop.io,
        [this, acceptor, destination]() -> asio::awaitable<void> {
          for (;;) {
            auto socket = co_await acceptor->async_accept(asio::use_awaitable);
            asio::co_spawn(
                _loop.io,
                [this, destination, s = std::move(socket)]() mutable -> asio::awaitable<void> {
                  RecordAlignedStream app(std::make_unique<TcpStream>(std::move(s)));
                  auto vless = co_await openVision(destination);
                  if (!vless) {
                    app.close();
                    co_return;
                  }
                  (void)co_await relay(app, **vless);
                },
                asio::detached);
          }
        },
        [](std::exception_ptr) {});
    return acceptor->local_endpoint().port();
  }

  Loop _loop;
  std::unique_ptr<RecordAlignedOutbound> _outbound = std::make_unique<RecordAlignedOutbound>();
  VlessServerOptions _options;
  uint16_t _serverPort = 0;
  std::vector<std::shared_ptr<RecordStats>> _serverStats, _clientStats;
};

TEST_F(VisionEndToEndTest, InnerTls13DownloadGoesDirectBothWays) {
  TemporaryDirectory directory;
  const auto& dir = directory.path();
  const std::string makeCertificate = "cd '" + dir.string() +
                                      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                                      "-nodes -keyout key.pem -out cert.pem "
                                      "-subj /CN=localhost -days 1 >/dev/null 2>&1";
  ASSERT_EQ(std::system(makeCertificate.c_str()), 0);
  const auto file = randomBytes(4 * 1024 * 1024);
  writeFile(dir / "data.bin", file);
  const auto server = startInDirectory(dir, {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                             "cert.pem", "-key", "key.pem", "-WWW", "-tls1_3"});
  const auto accepting = waitForLine(dir / "child.log", "ACCEPT 127.0.0.1:");
  ASSERT_TRUE(accepting) << "openssl s_server did not start";
  const auto httpsPort = static_cast<uint16_t>(std::stoi(*accepting));
  _outbound->tlsPort = httpsPort;

  const uint16_t relayPort = startRelay(Destination::ip(*IpAddress::parse("127.0.0.1"), httpsPort));
  const std::string curl = "curl -sk --tlsv1.3 --max-time 60 -o '" + (dir / "out.bin").string() +
                           "' https://127.0.0.1:" + std::to_string(relayPort) + "/data.bin";
  ASSERT_EQ(std::system(curl.c_str()), 0) << curl;
  EXPECT_TRUE(readFile(dir / "out.bin") == file) << "download differs";

  // The loop thread owns the statistics; read them there.
  auto [client, serverSide] = _loop.run([&]() -> asio::awaitable<std::pair<RecordStats, RecordStats>> {
    co_return std::pair{_clientStats.empty() ? RecordStats{} : *_clientStats.back(),
                        _serverStats.empty() ? RecordStats{} : *_serverStats.back()};
  }());
  EXPECT_TRUE(client.writesDirect && client.readsDirect) << "client directions did not go direct";
  EXPECT_TRUE(serverSide.writesDirect && serverSide.readsDirect) << "server directions did not go direct";
  EXPECT_GT(client.bytesReadDirect, file.size() / 2) << "the download did not bypass the outer layer";

  // Server -> client through the outer layer: "00 00", then frames ending with direct, then nothing.
  ASSERT_GE(client.plaintextRead.size(), 2u);
  EXPECT_EQ(client.plaintextRead[0], 0);
  EXPECT_EQ(client.plaintextRead[1], 0);
  auto [down, downEnd] = framesFrom(client.plaintextRead, 2);
  ASSERT_FALSE(down.empty()) << "no Vision frames from the server";
  EXPECT_EQ(down.back().command, 2);
  EXPECT_EQ(downEnd, client.plaintextRead.size()) << "outer bytes after the direct frame";
  // Client -> server: the VLESS header (44 bytes for an IPv4 destination with the Vision addons), frames.
  auto [up, upEnd] = framesFrom(serverSide.plaintextRead, 44);
  ASSERT_FALSE(up.empty()) << "no Vision frames from the client";
  EXPECT_EQ(up.back().command, 2);
  EXPECT_EQ(upEnd, serverSide.plaintextRead.size()) << "outer bytes after the direct frame";
  size_t padded = 0;
  for (const auto& f : up) padded += f.padding;
  EXPECT_GT(padded, 0u) << "the client did not pad";
}

TEST_F(VisionEndToEndTest, OtherTrafficEndsPaddingInsideTheOuterLayer) {
  const uint16_t echo = startTcpEcho(_loop.io);
  const auto data = randomBytes(200 * 1024, 3);
  auto received = _loop.run([&]() -> asio::awaitable<Result<std::vector<uint8_t>>> {
    auto stream = co_await openVision(Destination::ip(*IpAddress::parse("127.0.0.1"), echo));
    if (!stream) co_return fail(stream.error());
    std::vector<uint8_t> got, buffer(16 * 1024);
    // Small writes one after another, each answered, so that padding runs out on the way.
    for (size_t at = 0; at < data.size();) {
      const size_t n = std::min<size_t>(at < 8000 ? 1000 : 50000, data.size() - at);
      if (auto written = co_await (*stream)->write(std::span(data).subspan(at, n)); !written)
        co_return fail(written.error());
      at += n;
      while (got.size() < at) {
        auto r = co_await (*stream)->readSome(buffer);
        if (!r) co_return fail(r.error());
        if (*r == 0) co_return fail("echo ended early");
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*r));
      }
    }
    (*stream)->close();
    co_return got;
  }());
  ASSERT_TRUE(received) << received.error().text();
  EXPECT_EQ(*received, data);
  auto client = _loop.run([&]() -> asio::awaitable<RecordStats> { co_return *_clientStats.back(); }());
  EXPECT_FALSE(client.writesDirect || client.readsDirect);
  auto [down, downEnd] = framesFrom(client.plaintextRead, 2);
  ASSERT_FALSE(down.empty());
  EXPECT_EQ(down.back().command, 1) << "padding of non-TLS traffic ends with an end frame";
  EXPECT_LT(downEnd, client.plaintextRead.size()) << "the rest stays inside the outer layer";
}

}  // namespace
}  // namespace velmo::proxycore::vless

namespace velmo::proxycore::vless {
namespace {

TEST_F(VisionEndToEndTest, UdpTravelsAsXudpInsideVision) {
  const uint16_t echo = startUdpEcho(_loop.io);
  auto outcome = _loop.run([&]() -> asio::awaitable<Result<>> {
    auto socket = co_await dialTcp(tcp::endpoint(asio::ip::address_v4::loopback(), _serverPort));
    if (!socket) co_return fail(socket.error());
    auto stats = std::make_shared<RecordStats>();
    _clientStats.push_back(stats);
    const auto target = Destination::ip(*IpAddress::parse("127.0.0.1"), echo);
    auto session =
        openVlessUdp(std::make_unique<RecordStream>(std::move(*socket), stats), kUser, kVisionFlow, target);
    if (!session) co_return fail(session.error());
    // More datagrams than the filter looks at, so that padding ends on the way.
    for (int i = 0; i < 12; ++i) {
      const Datagram query{target, randomBytes(60 + static_cast<size_t>(i) * 50, static_cast<unsigned>(i))};
      if (auto sent = co_await (*session)->send(query); !sent) co_return sent;
      auto answer = co_await (*session)->receive();
      if (!answer) co_return fail(answer.error());
      if (!*answer || (*answer)->payload != query.payload)
        co_return fail("answer " + std::to_string(i) + " differs");
    }
    (*session)->close();
    co_return Result<>{};
  }());
  EXPECT_TRUE(outcome) << outcome.error().text();

  const Destination quic = Destination::ip(*IpAddress::parse("127.0.0.1"), 443);
  auto refused =
      openVlessUdp(std::make_unique<RecordStream>(tcp::socket(_loop.io), std::make_shared<RecordStats>()),
                   kUser, kVisionFlow, quic);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("XTLS rejected UDP/443"), std::string::npos);
}

}  // namespace
}  // namespace velmo::proxycore::vless
