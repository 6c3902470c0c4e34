// What our VLESS server does with requests it must refuse: no answer, the connection closed, and a
// reason for the log. Also the one no-flow request a Vision user may make: UDP over XUDP.
#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include <future>

#include "common/hex.hpp"
#include "proxycore/net/dialer.hpp"
#include "proxycore/vless/direct_switchable_stream.hpp"
#include "proxycore/vless/request_header.hpp"
#include "proxycore/vless/tests/test_support.hpp"
#include "proxycore/vless/vless_client.hpp"
#include "proxycore/vless/vless_server.hpp"

namespace velmo::proxycore::vless {
namespace {

using namespace testing;

// These ids stand for a user with no flow, a user bound to Vision, and an id the server is never
// given. kStranger differs from kVisionUser only in its first four bytes, so a lookup that ignored
// those bytes would accept it. The parse results are dereferenced unchecked, so each literal must
// be a valid id.
const UserId kPlainUser = *UserId::parse("11111111-2222-4333-8444-555555555555");
const UserId kVisionUser = *UserId::parse("66666666-7777-4888-9999-aaaaaaaaaaaa");
const UserId kStranger = *UserId::parse("99999999-7777-4888-9999-aaaaaaaaaaaa");

// Plain TCP that claims the direct-copy seam, so that a Vision request gets as far as its frames.
class PlainSwitchableStream final : public DirectSwitchableStream {
 public:
  explicit PlainSwitchableStream(tcp::socket socket) : _tcp(std::move(socket)) {}
  asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    co_return co_await _tcp.readSome(out);
  }
  asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    co_return co_await _tcp.write(data);
  }
  asio::awaitable<Result<>> shutdown() override { co_return co_await _tcp.shutdown(); }
  void close() override { _tcp.close(); }
  // There is no outer layer here, so both switches are no-ops: writes already go to the socket,
  // and the empty vector says no bytes were left behind undelivered.
  Result<> switchWritesToDirect() override { return {}; }
  Result<std::vector<uint8_t>> switchReadsToDirect() override { return std::vector<uint8_t>{}; }

 private:
  TcpStream _tcp;
};

// Holds one user without a flow and one with the Vision flow. The 200 ms handshake limit keeps the
// case that leaves its request unfinished short.
class ServerChecksTest : public ::testing::Test {
 protected:
  ServerChecksTest() : _outbound(makeDirectOutbound()) {
    _options.users = {{kPlainUser, ""}, {kVisionUser, std::string(kVisionFlow)}};
    _options.handshakeTimeout = std::chrono::milliseconds(200);
  }

  // One connection to the server: sends `request`, optionally half-closes, and returns what came back
  // together with the server's verdict.
  std::pair<std::vector<uint8_t>, Result<>> exchange(std::span<const uint8_t> request, bool halfClose,
                                                     bool switchable = false) {
    // The verdict crosses from the loop thread to the test thread through this promise, because
    // the server runs detached and its result is not part of what the client coroutine returns.
    std::promise<Result<>> verdict;
    auto received = _loop.run([&]() -> asio::awaitable<std::vector<uint8_t>> {
      tcp::acceptor acceptor(_loop.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
      tcp::socket client(_loop.io);
      // The acceptor already listens once constructed, so the connect can complete from the
      // backlog before async_accept is called. Port 0 lets the system choose a free port.
      co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
      auto accepted = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(
          _loop.io,
          [&, s = std::move(accepted)]() mutable -> asio::awaitable<void> {
            std::unique_ptr<ByteStream> stream;
            // The stream type decides which refusal is reached: a plain TcpStream fails the check
            // for a layer that Vision can leave, while the switchable one lets the request get as
            // far as its padding frames.
            if (switchable) {
              stream = std::make_unique<PlainSwitchableStream>(std::move(s));
            } else {
              stream = std::make_unique<TcpStream>(std::move(s));
            }
            verdict.set_value(co_await serveVless(std::move(stream), _options, *_outbound));
          },
          asio::detached);
      co_await asio::async_write(client, asio::buffer(request.data(), request.size()), asio::use_awaitable);
      // Closing only the sending side lets the server see the end of the request at once while the
      // client can still read an answer. Without it, a short request ends only by the handshake
      // timeout.
      if (halfClose) client.shutdown(tcp::socket::shutdown_send);
      std::vector<uint8_t> bytes(1024);
      boost::system::error_code error;
      size_t total = 0;
      for (;;) {
        const size_t n =
            co_await client.async_read_some(asio::buffer(bytes.data() + total, bytes.size() - total),
                                            asio::redirect_error(asio::use_awaitable, error));
        total += n;
        // A clean end and a reset both stop the loop, since only the bytes matter here. The size
        // check is needed because a read into an empty buffer completes at once with 0 bytes and
        // no error, so a full buffer would spin forever.
        if (error || total == bytes.size()) break;
      }
      bytes.resize(total);
      co_return bytes;
    }());
    // Waiting here also keeps `verdict` and `switchable` alive while the detached server coroutine
    // still refers to them.
    return {received, verdict.get_future().get()};
  }

  Loop _loop;
  std::unique_ptr<Outbound> _outbound;
  VlessServerOptions _options;
};

std::vector<uint8_t> header(const UserId& user, std::string flow, Command command) {
  std::optional<Destination> destination;
  if (command != Command::mux) destination = Destination::ip(*IpAddress::parse("127.0.0.1"), 9);
  return *encodeRequestHeader({user, std::move(flow), command, destination});
}

std::vector<uint8_t> withBody(std::vector<uint8_t> bytes, std::string_view hex) {
  const auto body = *fromHex(hex);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

TEST_F(ServerChecksTest, RefusesBadRequestsWithoutAnswer) {
  const std::string plain = toHex(kPlainUser.bytes());
  struct Case {
    std::string name;
    std::vector<uint8_t> request;
    bool halfClose;
    std::string reason;
  };
  // The hand-written headers run: version, 16-byte id, addons length, command, two-byte port,
  // address type, address. So "000100090a" means no addons, command 1, port 9, type 10. In the
  // addons case ff announces 255 bytes and the 300 filler bytes supply them all, so parsing is
  // what fails: field 0a declares a length of ff 44, or 127 + 68 * 128 = 8831, far more than is
  // there. The Mux body gives session id 1 after its two-byte length.
  const Case cases[] = {
      {"truncated header", *fromHex("00" + plain.substr(0, 20)), true, "truncated header"},
      {"wrong version",
       *fromHex("01" + plain +
                "0001000901"
                "7f000001"),
       true, "invalid request version 1"},
      {"unknown user", header(kStranger, "", Command::tcp), true, "unknown user " + kStranger.toString()},
      {"bad address type", *fromHex("00" + plain + "000100090a"), true, "unknown address type 10"},
      {"addons that do not parse", withBody(*fromHex("00" + plain + "ff0aff"), std::string(600, '4')), true,
       "bad request addons"},
      {"Vision flow for a user without it", header(kPlainUser, std::string(kVisionFlow), Command::tcp), true,
       "is not able to use the flow xtls-rprx-vision"},
      {"Vision with the UDP command", header(kVisionUser, std::string(kVisionFlow), Command::udp), true,
       "doesn't support UDP"},
      {"Vision over plain TCP", header(kVisionUser, std::string(kVisionFlow), Command::tcp), true,
       "XTLS only supports TLS and REALITY directly"},
      {"Vision user without the flow, TCP", header(kVisionUser, "", Command::tcp), true,
       "client flow is empty"},
      {"Vision user without the flow, Mux that is not XUDP",
       withBody(header(kVisionUser, "", Command::mux), "000c00010101"), true, "client flow is empty"},
      {"request cut short and left open", *fromHex("00" + plain.substr(0, 10)), false,
       "did not arrive in time"},
  };
  for (const auto& c : cases) {
    auto [received, verdict] = exchange(c.request, c.halfClose);
    EXPECT_TRUE(received.empty()) << c.name << ": the server answered a refused request";
    // error() is read just below, so an accepted request must stop the test here rather than
    // merely be noted.
    ASSERT_FALSE(verdict) << c.name;
    EXPECT_NE(verdict.error().text().find(c.reason), std::string::npos)
        << c.name << ": " << verdict.error().text();
  }
}

TEST_F(ServerChecksTest, BrokenVisionFramesEndTheConnection) {
  // The header is valid and its target really accepts connections, so the padding frames that
  // follow are the only thing left to refuse.
  const uint16_t echo = startTcpEcho(_loop.io);
  auto request = *encodeRequestHeader({kVisionUser, std::string(kVisionFlow), Command::tcp,
                                       Destination::ip(*IpAddress::parse("127.0.0.1"), echo)});
  // A Vision stream opens with the 16-byte user id before its first frame; without it the bytes
  // would not be taken as frames.
  request.insert(request.end(), kVisionUser.bytes().begin(), kVisionUser.bytes().end());
  struct Case {
    std::string name, frames, reason;
  };
  // A frame is a command byte, a two-byte content length and a two-byte padding length.
  // "0020000010" thus declares 8192 content and 16 padding bytes, and "0000100010" declares 16 and
  // 16 but only two bytes follow before the half-close.
  const Case cases[] = {
      {"bad padding command",
       "0300010000"
       "41",
       "bad Vision padding command 3"},
      {"oversize frame", "0020000010" + std::string(200, '0'), "oversize Vision frame"},
      {"frame cut off",
       "0000100010"
       "4142",
       "Vision frame cut off"},
  };
  for (const auto& c : cases) {
    auto [received, verdict] = exchange(withBody(request, c.frames), true, true);
    EXPECT_TRUE(received.empty()) << c.name;
    ASSERT_FALSE(verdict) << c.name;
    EXPECT_NE(verdict.error().text().find(c.reason), std::string::npos)
        << c.name << ": " << verdict.error().text();
  }
}

TEST_F(ServerChecksTest, VisionUserMayUseXudpWithoutTheFlow) {
  const uint16_t echo = startUdpEcho(_loop.io);
  auto acceptor =
      std::make_shared<tcp::acceptor>(_loop.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // The coroutine holds its own reference to the acceptor and serves a single connection. Its
  // verdict is dropped, because the client side shows whether the request was accepted.
  asio::co_spawn(
      _loop.io,
      [&, acceptor]() -> asio::awaitable<void> {
        auto socket = co_await acceptor->async_accept(asio::use_awaitable);
        (void)co_await serveVless(std::make_unique<TcpStream>(std::move(socket)), _options, *_outbound);
      },
      [](std::exception_ptr) {});
  auto outcome = _loop.run([&]() -> asio::awaitable<Result<>> {
    auto socket = co_await dialTcp(acceptor->local_endpoint());
    if (!socket) co_return fail(socket.error());
    const auto target = Destination::ip(*IpAddress::parse("127.0.0.1"), echo);
    // The empty flow is the point of this test: the same user is refused for TCP without it, but
    // UDP carried as XUDP must pass.
    auto session = openVlessUdp(std::make_unique<TcpStream>(std::move(*socket)), kVisionUser, "", target);
    if (!session) co_return fail(session.error());
    const Datagram query{target, {1, 2, 3}};
    if (auto sent = co_await (*session)->send(query); !sent) co_return sent;
    auto answer = co_await (*session)->receive();
    // receive() can fail, succeed with no datagram, or bring one with other bytes; the checks run
    // in that order so that nothing absent is dereferenced.
    if (!answer || !*answer || (*answer)->payload != query.payload) co_return fail("no echo through XUDP");
    (*session)->close();
    co_return Result<>{};
  }());
  EXPECT_TRUE(outcome) << outcome.error().text();
}

}  // namespace
}  // namespace velmo::proxycore::vless
