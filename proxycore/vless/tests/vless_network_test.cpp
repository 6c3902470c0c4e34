// Our VLESS client over plain TCP against two servers: Debian's v2ray (framing interop) and our own
// server. TCP streams and UDP round trips in both encodings reach local echo servers and come back intact.
#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "proxycore/net/dialer.hpp"
#include "proxycore/vless/tests/test_support.hpp"
#include "proxycore/vless/vless_client.hpp"
#include "proxycore/vless/vless_server.hpp"

namespace velmo::proxycore::vless {
namespace {

using namespace testing;

// The 36-character text takes the hexadecimal path of UserId::parse, so the dereference holds as
// long as this literal stays a well-formed UUID. Both servers register this id and the clients
// below present it.
const UserId kUser = *UserId::parse("4a0b2c3d-1e2f-4a5b-8c7d-9e0f1a2b3c4d");

// A VLESS server on a loopback port: v2ray in a child process, or ours on the test's loop.
class Server {
 public:
  virtual ~Server() = default;
  [[nodiscard]] virtual uint16_t port() const = 0;
};

class V2rayServer final : public Server {
 public:
  // A port picked free may be taken by someone else before v2ray binds it; v2ray then exits and another
  // port is tried.
  V2rayServer() {
    // At most five ports are tried. Construction does not report failure, so callers must check
    // listening() before they use port(), which still returns the last port tried when no attempt
    // worked.
    for (int attempt = 0; attempt < 5 && !_listening; ++attempt) start(freeTcpPort());
  }
  [[nodiscard]] uint16_t port() const override { return _port; }
  [[nodiscard]] bool listening() const { return _listening; }

 private:
  void start(uint16_t port) {
    _port = port;
    // Let go of the child from the previous attempt before its config and log are replaced; on the
    // first attempt the pointer is null and this does nothing.
    _process.reset();
    const std::string config = R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)" +
                               std::to_string(_port) +
                               R"(,"protocol":"vless","settings":{"clients":[{"id":")" + kUser.toString() +
                               R"("}],"decryption":"none"}}],"outbounds":[{"protocol":"freedom"}]})";
    // The temporary stream closes at the end of this statement, so the config is flushed to disk
    // before the child starts and reads it.
    std::ofstream(_directory.path() / "config.json") << config;
    // A log from the previous attempt could still hold the start message, and waitForLine would
    // then take a failed start for a good one.
    std::filesystem::remove(_directory.path() / "child.log");
    _process = startInDirectory(_directory.path(),
                                {"v2ray", "-config", (_directory.path() / "config.json").string()});
    // The message alone is not enough, since v2ray may log it and then exit because the port is
    // taken; hence the running() test after the wait. The text names one release, so another v2ray
    // version would not count as started.
    _listening = waitForLine(_directory.path() / "child.log", "V2Ray 4.34.0 started").has_value() &&
                 _process->running();
  }

  // Members are destroyed in reverse order, so the child process goes before the directory that
  // holds its config and log.
  TemporaryDirectory _directory;
  uint16_t _port = 0;
  std::unique_ptr<test_support::ChildProcess> _process;
  bool _listening = false;
};

class OwnServer final : public Server {
 public:
  // Constructing the acceptor binds and listens at once, with port 0 letting the system choose.
  // The port is therefore known without a retry, and a client may connect before the accept loop
  // has run. The loop and its sessions advance only while the test runs `io`, and they hold a raw
  // `this`, so `io` must not run after this object is gone.
  explicit OwnServer(asio::io_context& io)
      : _acceptor(std::make_shared<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0))),
        _outbound(makeDirectOutbound()) {
    _options.users.push_back({kUser, ""});
    asio::co_spawn(
        io,
        [acceptor = _acceptor, this]() -> asio::awaitable<void> {
          for (;;) {
            auto socket = co_await acceptor->async_accept(asio::use_awaitable);
            // Each connection gets a coroutine of its own, so a long session does not hold up the
            // next accept. The session's result is dropped; a failure has to show on the client
            // side of the test.
            asio::co_spawn(
                acceptor->get_executor(),
                [this, s = std::move(socket)]() mutable -> asio::awaitable<void> {
                  (void)co_await serveVless(std::make_unique<TcpStream>(std::move(s)), _options, *_outbound);
                },
                asio::detached);
          }
        },
        [](std::exception_ptr) {});
  }
  [[nodiscard]] uint16_t port() const override { return _acceptor->local_endpoint().port(); }

 private:
  std::shared_ptr<tcp::acceptor> _acceptor;
  std::unique_ptr<Outbound> _outbound;
  VlessServerOptions _options;
};

// Opens a fresh TCP connection to the server under test. The VLESS open calls take it over by
// move, so each stream or session needs its own.
asio::awaitable<Result<std::unique_ptr<ByteStream>>> dialServer(uint16_t port) {
  auto socket = co_await dialTcp(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  if (!socket) co_return fail(socket.error());
  co_return std::make_unique<TcpStream>(std::move(*socket));
}

// Writes `data`, half-closes, and reads until the far end closes.
asio::awaitable<Result<std::vector<uint8_t>>> roundTrip(ByteStream& stream, std::span<const uint8_t> data) {
  if (auto written = co_await stream.write(data); !written) co_return fail(written.error());
  // The half-close lets the loop below finish: the far end sees the end of its input, completes
  // its reply and closes. Without it both sides would wait for each other.
  if (auto ended = co_await stream.shutdown(); !ended) co_return fail(ended.error());
  std::vector<uint8_t> received, buffer(32 * 1024);
  for (;;) {
    auto n = co_await stream.readSome(buffer);
    if (!n) co_return fail(n.error());
    // A read of zero bytes is the normal end of the stream, not an error, so what has been
    // collected is the whole reply.
    if (*n == 0) co_return received;
    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*n));
  }
}

enum class Peer { v2ray, own };

class VlessNetworkTest : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    if (GetParam() == Peer::v2ray) {
      auto v2ray = std::make_unique<V2rayServer>();
      // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to use a null
      // _server.
      ASSERT_TRUE(v2ray->listening()) << "v2ray did not start";
      _server = std::move(v2ray);
    } else {
      _server = std::make_unique<OwnServer>(_loop.io);
    }
  }

  Destination loopback(uint16_t port) { return Destination::ip(*IpAddress::parse("127.0.0.1"), port); }

  // Declared before _server so that it is destroyed after it: OwnServer's acceptor needs the
  // io_context to be still there.
  Loop _loop;
  std::unique_ptr<Server> _server;
};

TEST_P(VlessNetworkTest, TcpStreamsComeBackIntact) {
  const uint16_t echo = startTcpEcho(_loop.io);
  // One byte checks the smallest payload. 300 KB is more than nine of roundTrip's 32 KB buffers,
  // so it takes at least ten reads and shows whether order and length survive reassembly.
  for (size_t size : {size_t{1}, size_t{300 * 1024}}) {
    const auto data = randomBytes(size);
    // The coroutine reaches its captures through the lambda object, a temporary that lives until
    // this full statement ends. Calling the lambda inside run's argument keeps it alive for the
    // whole run; a coroutine kept for later would refer to a dead object.
    auto received = _loop.run([&]() -> asio::awaitable<Result<std::vector<uint8_t>>> {
      auto outer = co_await dialServer(_server->port());
      if (!outer) co_return fail(outer.error());
      auto stream = co_await openVlessTcp(std::move(*outer), kUser, "", loopback(echo));
      if (!stream) co_return fail(stream.error());
      co_return co_await roundTrip(**stream, data);
    }());
    ASSERT_TRUE(received) << received.error().text();
    EXPECT_EQ(*received, data) << size;
  }
}

TEST_P(VlessNetworkTest, ServerSpeaksFirstAfterTheHeaderGoesOutAlone) {
  // Nothing to send first: the header must go out by itself after the wait, so the server connects.
  auto acceptor =
      std::make_shared<tcp::acceptor>(_loop.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const uint16_t port = acceptor->local_endpoint().port();
  asio::co_spawn(
      _loop.io,
      [acceptor]() -> asio::awaitable<void> {
        auto socket = co_await acceptor->async_accept(asio::use_awaitable);
        co_await asio::async_write(socket, asio::buffer(std::string_view("220 hello\r\n")),
                                   asio::use_awaitable);
        // The half-close marks the end of the greeting, which the client must see as its own end
        // of stream. The read that follows keeps the socket open until the other side sends or
        // closes, and redirect_error turns a reset there into a value instead of an exception.
        socket.shutdown(tcp::socket::shutdown_send);
        std::array<uint8_t, 16> sink;
        boost::system::error_code error;
        co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
      },
      [](std::exception_ptr) {});
  auto greeting = _loop.run([&]() -> asio::awaitable<Result<std::string>> {
    auto outer = co_await dialServer(_server->port());
    if (!outer) co_return fail(outer.error());
    VlessClientOptions options;
    // The client never writes in this test, so this short wait has to run out before the header is
    // sent.
    options.firstPayloadWait = std::chrono::milliseconds(20);
    auto stream = co_await openVlessTcp(std::move(*outer), kUser, "", loopback(port), options);
    if (!stream) co_return fail(stream.error());
    std::string text;
    std::array<uint8_t, 64> buffer;
    for (;;) {
      auto n = co_await (*stream)->readSome(buffer);
      if (!n) co_return fail(n.error());
      // Returning only at the end of the stream means the test also proves that the greeting's
      // half-close travels back through the server.
      if (*n == 0) co_return text;
      text.append(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*n));
    }
  }());
  ASSERT_TRUE(greeting) << greeting.error().text();
  EXPECT_EQ(*greeting, "220 hello\r\n");
}

TEST_P(VlessNetworkTest, UdpRoundTripsInBothEncodings) {
  const uint16_t echo = startUdpEcho(_loop.io);
  for (auto encoding : {UdpEncoding::vlessUdp, UdpEncoding::xudp}) {
    auto outcome = _loop.run([&]() -> asio::awaitable<Result<>> {
      auto outer = co_await dialServer(_server->port());
      if (!outer) co_return fail(outer.error());
      VlessUdpOptions options;
      options.encoding = encoding;
      options.globalId = xudpGlobalId("udp:127.0.0.1:5353");
      auto session = openVlessUdp(std::move(*outer), kUser, "", loopback(echo), options);
      if (!session) co_return fail(session.error());
      // The sizes are 40, 380, 720, 1060 and 1400 bytes.
      for (size_t i = 0; i < 5; ++i) {
        // Up to 1400 bytes: v2ray 4's UDP buffers hold 2 KB, so its relay cuts larger datagrams.
        const auto payload = randomBytes(40 + i * 340, static_cast<unsigned>(i));
        const Datagram datagram{loopback(echo), payload};
        // The next datagram is sent only after the last one was answered, so answer i can be
        // compared with payload i without numbering them.
        if (auto sent = co_await (*session)->send(datagram); !sent) co_return sent;
        auto answer = co_await (*session)->receive();
        if (!answer) co_return fail(answer.error());
        // The answer has two layers: a failed Result means an error, while an empty value inside a
        // good one means the session ended. Both must be ruled out before the datagram is read.
        if (!*answer) co_return fail("session ended after " + std::to_string(i) + " answers");
        if ((*answer)->payload != payload) co_return fail("answer " + std::to_string(i) + " differs");
        if ((*answer)->peer != loopback(echo)) co_return fail("answer from " + (*answer)->peer.toString());
      }
      (*session)->close();
      co_return Result<>{};
    }());
    // gtest evaluates the streamed message only when the expectation fails, so error() is not
    // called on a successful outcome.
    EXPECT_TRUE(outcome) << (encoding == UdpEncoding::xudp ? "XUDP: " : "UDP command: ")
                         << outcome.error().text();
  }
}

TEST_P(VlessNetworkTest, XudpCarriesADestinationPerDatagram) {
  const uint16_t first = startUdpEcho(_loop.io);
  const uint16_t second = startUdpEcho(_loop.io);
  auto outcome = _loop.run([&]() -> asio::awaitable<Result<>> {
    auto outer = co_await dialServer(_server->port());
    if (!outer) co_return fail(outer.error());
    // The session is opened towards `first` only. An answer from `second` therefore shows that the
    // datagram's own destination was used, and the third round shows that the session can go back.
    auto session = openVlessUdp(std::move(*outer), kUser, "", loopback(first));
    if (!session) co_return fail(session.error());
    for (uint16_t port : {first, second, first}) {
      // The payload is the port itself, low byte first, so port 5353 (0x14E9) sends E9 14. The two
      // echo servers have different ports, so an answer meant for the other one cannot pass.
      const std::vector<uint8_t> payload{static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8)};
      const Datagram datagram{loopback(port), payload};
      if (auto sent = co_await (*session)->send(datagram); !sent) co_return sent;
      auto answer = co_await (*session)->receive();
      if (!answer || !*answer) co_return fail("no answer from port " + std::to_string(port));
      if ((*answer)->payload != payload) co_return fail("wrong answer from port " + std::to_string(port));
    }
    (*session)->close();
    co_return Result<>{};
  }());
  EXPECT_TRUE(outcome) << outcome.error().text();
}

TEST_P(VlessNetworkTest, DnsQueryToPort53TakesTheUdpCommand) {
  // Port 53 of a loopback address of this process's own, so parallel runs do not meet.
  const auto pid = static_cast<unsigned>(::getpid());
  // Both octets fall between 1 and 250, which avoids 0 and 255. Process 1000 gives 1000 >> 8 = 3,
  // so 4, and 1000 % 250 = 0, so 1: the address is 127.53.4.1.
  const auto address = asio::ip::make_address_v4("127.53." + std::to_string((pid >> 8) % 250 + 1) + "." +
                                                 std::to_string(pid % 250 + 1));
  uint16_t port = 0;
  try {
    // Port 53 usually needs extra privileges, and some systems do not accept every 127.x address,
    // so a failed bind skips the test instead of failing it.
    port = startUdpEcho(_loop.io, udp::endpoint(address, 53));
  } catch (const std::exception& error) {
    GTEST_SKIP() << "cannot bind " << address.to_string() << ":53: " << error.what();
  }
  const auto dns = Destination::ip(*IpAddress::parse(address.to_string()), port);
  // Pins the choice made for port 53 before the session below is opened without naming an
  // encoding.
  ASSERT_EQ(*chooseUdpEncoding("", dns.port), UdpEncoding::vlessUdp);
  auto outcome = _loop.run([&]() -> asio::awaitable<Result<>> {
    auto outer = co_await dialServer(_server->port());
    if (!outer) co_return fail(outer.error());
    auto session = openVlessUdp(std::move(*outer), kUser, "", dns);
    if (!session) co_return fail(session.error());
    // Random bytes are not a DNS message; the port alone decides the encoding, and the echo only
    // has to return them unchanged.
    const Datagram query{dns, randomBytes(40)};
    if (auto sent = co_await (*session)->send(query); !sent) co_return sent;
    auto answer = co_await (*session)->receive();
    if (!answer || !*answer || (*answer)->payload != query.payload) co_return fail("no answer to the query");
    if ((*answer)->peer != dns) co_return fail("answer from " + (*answer)->peer.toString());
    (*session)->close();
    co_return Result<>{};
  }());
  EXPECT_TRUE(outcome) << outcome.error().text();
}

TEST_P(VlessNetworkTest, ReachesIpv6Destinations) {
  const auto v6 = asio::ip::address_v6::loopback();
  uint16_t tcpEcho = 0, udpEcho = 0;
  // The connection to the server stays on IPv4; only the destination inside the request is IPv6. A
  // host without ::1 fails these binds and skips the test.
  try {
    tcpEcho = startTcpEcho(_loop.io, v6);
    udpEcho = startUdpEcho(_loop.io, udp::endpoint(v6, 0));
  } catch (const std::exception& error) {
    GTEST_SKIP() << "no IPv6 loopback: " << error.what();
  }
  const auto tcpTarget = Destination::ip(*IpAddress::parse("::1"), tcpEcho);
  const auto udpTarget = Destination::ip(*IpAddress::parse("::1"), udpEcho);
  const auto data = randomBytes(5000);
  auto outcome = _loop.run([&]() -> asio::awaitable<Result<>> {
    auto outer = co_await dialServer(_server->port());
    if (!outer) co_return fail(outer.error());
    auto stream = co_await openVlessTcp(std::move(*outer), kUser, "", tcpTarget);
    if (!stream) co_return fail(stream.error());
    auto echoed = co_await roundTrip(**stream, data);
    if (!echoed) co_return fail(echoed.error());
    if (*echoed != data) co_return fail("TCP echo differs");

    // The first connection was moved into the TCP stream, so the UDP session needs a second one.
    auto udpOuter = co_await dialServer(_server->port());
    if (!udpOuter) co_return fail(udpOuter.error());
    auto session = openVlessUdp(std::move(*udpOuter), kUser, "", udpTarget);
    if (!session) co_return fail(session.error());
    const Datagram query{udpTarget, randomBytes(1200)};  // within v2ray 4's 2 KB UDP buffers
    if (auto sent = co_await (*session)->send(query); !sent) co_return sent;
    auto answer = co_await (*session)->receive();
    if (!answer || !*answer || (*answer)->payload != query.payload) co_return fail("no UDP echo over IPv6");
    (*session)->close();
    co_return Result<>{};
  }());
  EXPECT_TRUE(outcome) << outcome.error().text();
}

// The generated suffix ends each test name, as in TcpStreamsComeBackIntact/V2ray. gtest requires
// suffixes to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Servers, VlessNetworkTest, ::testing::Values(Peer::v2ray, Peer::own),
                         [](const auto& param) { return param.param == Peer::v2ray ? "V2ray" : "Own"; });

}  // namespace
}  // namespace velmo::proxycore::vless
