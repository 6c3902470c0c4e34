// Our TLS 1.3 client against `openssl s_server`: every suite, ECDSA and RSA-PSS certificates, a
// HelloRetryRequest, ALPN, key updates both ways, data both ways, and the failures a client must report.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "proxycore/net/dialer.hpp"
#include "proxycore/tests/openssl_server.hpp"
#include "proxycore/tests/tls_test_support.hpp"
#include "proxycore/tls/tls_stream.hpp"
#include "proxycore/tls/web_pki_authenticator.hpp"

namespace velmo::proxycore::tls {
namespace {

namespace asio = boost::asio;
using testing::CertificateKind;
using testing::OpensslServer;

// Runs one coroutine to its end on an io_context of its own. io.run returns when no work is left,
// so the future is ready by then, and get rethrows an exception the coroutine let escape. body
// stays alive until run returns, which a lambda coroutine needs because it reads its captures from
// the lambda object.
template <typename T>
T run(std::function<asio::awaitable<T>()> body) {
  asio::io_context io;
  auto future = asio::co_spawn(io, body(), asio::use_future);
  io.run();
  return future.get();
}

// A view, not a copy: text must outlive its use. A temporary passed inside a co_await expression
// lives until that expression has finished.
std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Members are destroyed in reverse order, so the server goes away before the directory that holds
// its certificate and key.
struct Fixture {
  testing::TemporaryDirectory directory;
  std::unique_ptr<OpensslServer> server;

  Fixture(CertificateKind kind, std::vector<std::string> arguments) {
    // The server is started with these files, so they must be written first.
    testing::makeCertificate(directory.path(), kind);
    server = std::make_unique<OpensslServer>(directory.path(), arguments);
  }

  ClientOptions options(std::string serverName = "localhost") const {
    // The certificate is self-signed, so the server's own cert.pem is what the client is told to
    // trust.
    auto authenticator = WebPkiAuthenticator::create(serverName, (directory.path() / "cert.pem").string());
    EXPECT_TRUE(authenticator.has_value());
    ClientOptions o;
    // Moved only here, after the authenticator has been created from the same name.
    o.serverName = std::move(serverName);
    o.authenticator = *authenticator;
    return o;
  }

  // A coroutine that uses the fixture's port, so the fixture must outlive it; the options come by
  // value and belong to the coroutine. A stream is handed out only after its handshake succeeded.
  asio::awaitable<Result<std::unique_ptr<TlsClientStream>>> connect(ClientOptions o) const {
    auto socket = co_await dialTcp({asio::ip::make_address("127.0.0.1"), server->port()});
    if (!socket) co_return fail(socket.error());
    auto stream = std::make_unique<TlsClientStream>(std::move(*socket), std::move(o));
    if (auto done = co_await stream->handshake(); !done) co_return fail(done.error());
    co_return stream;
  }
};

// Reads until `expected` has arrived in full.
asio::awaitable<Result<>> expectRead(TlsClientStream& stream, const std::string& expected) {
  std::string received;
  // One message may arrive in several pieces, so the loop counts bytes. Data beyond the expected
  // text is not held back for a later call; it makes the comparison fail.
  while (received.size() < expected.size()) {
    std::array<uint8_t, 4096> buffer;
    auto count = co_await stream.readSome(buffer);
    if (!count) co_return fail(count.error());
    // Zero bytes mean that the server ended the connection; without this check the loop would not
    // end.
    if (*count == 0) co_return fail("server closed after \"" + received + "\"");
    received.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
  if (received != expected) co_return fail("received \"" + received + "\", expected \"" + expected + "\"");
  co_return Result<>{};
}

// opensslName and suite denote the same cipher suite, once as s_server's argument and once as the
// code point the session reports.
struct SuiteCase {
  const char* opensslName;
  uint16_t suite;
  CertificateKind certificate;
};

class TlsInterop : public ::testing::TestWithParam<SuiteCase> {};

// waitForOutput and command block the thread inside the coroutine, so the client does nothing
// meanwhile. That works because the server runs in its own process and each wait follows a write
// that has completed.
TEST_P(TlsInterop, HandshakesAndExchangesDataBothWaysWithKeyUpdates) {
  VELMO_SKIP_UNLESS_ROOT();
  const SuiteCase c = GetParam();
  // With X25519 as the server's only group, the client's first hello already has a usable share,
  // hence no retry below.
  Fixture fixture(c.certificate, {"-tls1_3", "-groups", "X25519", "-ciphersuites", c.opensslName});
  auto result = run<Result<>>([&]() -> asio::awaitable<Result<>> {
    auto connected = co_await fixture.connect(fixture.options());
    if (!connected) co_return fail(connected.error());
    TlsClientStream& tls = **connected;
    EXPECT_EQ(tls.connection().session().cipherSuite, c.suite);
    EXPECT_EQ(tls.connection().session().group, group::x25519);
    EXPECT_FALSE(tls.connection().session().helloRetried);

    if (auto w = co_await tls.write(bytesOf("ping from client\n")); !w) co_return w;
    if (!fixture.server->waitForOutput("ping from client")) co_return fail("server did not print the ping");
    fixture.server->send("pong from server\n");
    if (auto r = co_await expectRead(tls, "pong from server\n"); !r) co_return r;

    // The server moves to new sending keys; later data only decrypts if we followed.
    if (!fixture.server->command("k")) co_return fail("server did not update its keys");
    fixture.server->send("after server update\n");
    if (auto r = co_await expectRead(tls, "after server update\n"); !r) co_return r;

    // The server asks for our update too: we must answer and switch our sending keys.
    if (!fixture.server->command("K")) co_return fail("server did not request a key update");
    fixture.server->send("after requested update\n");
    // The server's KeyUpdate comes before this text in the stream, so once the text has been read
    // the request has been processed too. Writing before that read could still use the old keys.
    if (auto r = co_await expectRead(tls, "after requested update\n"); !r) co_return r;
    if (auto w = co_await tls.write(bytesOf("client after answering\n")); !w) co_return w;
    if (!fixture.server->waitForOutput("client after answering")) co_return fail("no data after key update");

    // This time the client changes its sending keys unasked; the server can print the next line
    // only if it followed.
    if (auto u = co_await tls.updateKeys(false); !u) co_return u;
    if (auto w = co_await tls.write(bytesOf("client after own update\n")); !w) co_return w;
    if (!fixture.server->waitForOutput("client after own update")) co_return fail("no data after own update");

    // Larger than one record in both directions.
    const std::string large(40000, 'x');
    // With the newline this is 40001 bytes; at 16384 bytes a record it takes at least three
    // records.
    if (auto w = co_await tls.write(bytesOf(large + "\n")); !w) co_return w;
    if (!fixture.server->waitForOutput(large)) co_return fail("large write did not arrive");
    co_return co_await tls.shutdown();
  });
  // The message after the expectation is evaluated only on failure, so result.error() is not
  // touched when the result holds a value.
  EXPECT_TRUE(result.has_value()) << result.error().text() << "\n" << fixture.server->output();
}

// Each suite is paired with another key type, so three runs cover both lists. The test names are
// the code points in decimal, such as 4865 for 0x1301.
INSTANTIATE_TEST_SUITE_P(
    EverySuite, TlsInterop,
    ::testing::Values(SuiteCase{"TLS_AES_128_GCM_SHA256", 0x1301, CertificateKind::ecP256},
                      SuiteCase{"TLS_AES_256_GCM_SHA384", 0x1302, CertificateKind::rsa2048},
                      SuiteCase{"TLS_CHACHA20_POLY1305_SHA256", 0x1303, CertificateKind::ecP384}),
    [](const auto& testInfo) { return std::to_string(testInfo.param.suite); });

TEST(TlsInteropHandshake, FollowsHelloRetryRequestToAnotherGroup) {
  VELMO_SKIP_UNLESS_ROOT();
  // The client's first hello brings no P-256 share, so a server that accepts only P-256 has to ask
  // for a second hello.
  Fixture fixture(CertificateKind::ecP256, {"-tls1_3", "-groups", "P-256"});
  auto result = run<Result<>>([&]() -> asio::awaitable<Result<>> {
    auto connected = co_await fixture.connect(fixture.options());
    if (!connected) co_return fail(connected.error());
    EXPECT_TRUE((*connected)->connection().session().helloRetried);
    EXPECT_EQ((*connected)->connection().session().group, group::secp256r1);
    // Data after the handshake shows that both sides derived the same keys from the retried
    // exchange.
    if (auto w = co_await (*connected)->write(bytesOf("after retry\n")); !w) co_return w;
    if (!fixture.server->waitForOutput("after retry")) co_return fail("no data after retry");
    co_return Result<>{};
  });
  EXPECT_TRUE(result.has_value()) << result.error().text() << "\n" << fixture.server->output();
}

TEST(TlsInteropHandshake, DialedSocketsCarryTheServiceMark) {
  VELMO_SKIP_UNLESS_ROOT();
  Fixture fixture(CertificateKind::ecP256, {"-tls1_3"});
  auto mark = run<Result<uint32_t>>([&]() -> asio::awaitable<Result<uint32_t>> {
    auto connected = co_await fixture.connect(fixture.options());
    if (!connected) co_return fail(connected.error());
    uint32_t value = 0;
    socklen_t length = sizeof value;
    // Asks the kernel for the mark of the connected socket, so the test sees what was really
    // applied. length goes in as the buffer size and comes back as the size written.
    if (getsockopt((*connected)->socket().native_handle(), SOL_SOCKET, SO_MARK, &value, &length) != 0) {
      co_return fail(Error::fromErrno("getsockopt SO_MARK", errno));
    }
    co_return value;
  });
  ASSERT_TRUE(mark.has_value()) << mark.error().text();
  EXPECT_EQ(*mark, 0x564du);
}

TEST(TlsInteropHandshake, AnswersACertificateRequestWithoutACertificate) {
  VELMO_SKIP_UNLESS_ROOT();
  // -verify makes s_server request a client certificate but accept a client that has none.
  Fixture fixture(CertificateKind::ecP256, {"-tls1_3", "-verify", "1"});
  auto result = run<Result<>>([&]() -> asio::awaitable<Result<>> {
    auto connected = co_await fixture.connect(fixture.options());
    if (!connected) co_return fail(connected.error());
    if (auto w = co_await (*connected)->write(bytesOf("no client certificate\n")); !w) co_return w;
    // A TLS 1.3 client finishes its handshake before the server has judged its last messages, so
    // only data printed by the server proves that the empty answer was accepted.
    if (!fixture.server->waitForOutput("no client certificate")) co_return fail("no data after the request");
    co_return Result<>{};
  });
  EXPECT_TRUE(result.has_value()) << result.error().text() << "\n" << fixture.server->output();
}

TEST(TlsInteropHandshake, NegotiatesAlpn) {
  VELMO_SKIP_UNLESS_ROOT();
  // The fixture sets no ALPN option, so http/1.1 has to be in what the client offers by default.
  Fixture fixture(CertificateKind::ecP256, {"-tls1_3", "-alpn", "http/1.1"});
  auto result = run<Result<std::string>>([&]() -> asio::awaitable<Result<std::string>> {
    auto connected = co_await fixture.connect(fixture.options());
    if (!connected) co_return fail(connected.error());
    // The string is returned by value because the stream it belongs to is destroyed when the
    // coroutine ends.
    co_return (*connected)->connection().session().alpn;
  });
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, "http/1.1");
}

struct FailureCase {
  const char* name;
  std::vector<std::string> serverArguments;
  std::string serverName;
  // false makes the client trust a different certificate from the one the server presents.
  bool trustServer;
  std::string expectedText;
};

class TlsInteropFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TlsInteropFailure, FailsWithAClearError) {
  VELMO_SKIP_UNLESS_ROOT();
  const FailureCase& c = GetParam();
  Fixture fixture(CertificateKind::ecP256, c.serverArguments);
  ClientOptions options = fixture.options(c.serverName);
  if (!c.trustServer) {
    testing::TemporaryDirectory other;
    // Made with the same name and key type as the server's certificate, so the failure can come
    // only from trust, not from the host name.
    testing::makeCertificate(other.path(), CertificateKind::ecP256);
    options.authenticator = *WebPkiAuthenticator::create(c.serverName, (other.path() / "cert.pem").string());
  }
  auto result = run<Result<std::unique_ptr<TlsClientStream>>>([&] { return fixture.connect(options); });
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text().find(c.expectedText), std::string::npos) << result.error().text();
}

// A server that sends the start of a record and hangs up: the handshake fails, nothing crashes.
TEST(TlsInteropHandshake, ServerHangingUpMidRecordIsAnError) {
  VELMO_SKIP_UNLESS_ROOT();
  asio::io_context io;
  // Port 0 lets the kernel choose a free port, which the client coroutine reads from
  // local_endpoint. The acceptor listens before the dial starts, so the connection cannot be
  // refused for coming too early.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        // The hello is read before closing because Linux answers a close with unread data by a
        // reset, and the client would then see another error than an orderly end of the stream.
        std::array<uint8_t, 4096> buffer;
        (void)co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
        // The header announces 80 bytes and two follow, so the client is in the middle of a record
        // when the stream ends.
        const std::array<uint8_t, 7> partial{22, 3, 3, 0, 80, 2, 0};
        co_await asio::async_write(socket, asio::buffer(partial), asio::use_awaitable);
        socket.close();
      },
      asio::detached);
  auto future = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<Result<>> {
        auto socket = co_await dialTcp(acceptor.local_endpoint());
        if (!socket) co_return fail(socket.error());
        ClientOptions options = testing::refusingOptions("localhost");
        TlsClientStream stream(std::move(*socket), std::move(options));
        co_return co_await stream.handshake();
      },
      asio::use_future);
  io.run();
  const auto result = future.get();
  ASSERT_FALSE(result.has_value());
  // TCP ended normally, but without the TLS close_notify alert the end counts as a truncation, not
  // as a regular close.
  EXPECT_NE(result.error().text().find("closed without close_notify"), std::string::npos)
      << result.error().text();
  EXPECT_TRUE(result.error().is(ErrorKind::networkOperation));
}

// A server that accepts and then says nothing: the deadline ends the handshake.
TEST(TlsInteropHandshake, SilentServerHitsTheHandshakeDeadline) {
  VELMO_SKIP_UNLESS_ROOT();
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  // Declared outside the accept handler so that the connection stays open; if it closed early, the
  // client would see the end of the stream instead of the deadline.
  asio::ip::tcp::socket silent(io);
  acceptor.async_accept(silent, [](boost::system::error_code) {});
  auto future = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<Result<>> {
        auto socket = co_await dialTcp(acceptor.local_endpoint());
        if (!socket) co_return fail(socket.error());
        TlsClientStream stream(std::move(*socket), testing::refusingOptions("localhost"));
        // A short deadline keeps the test fast. It is also what lets io.run return, since the
        // server sends nothing that could end the handshake.
        co_return co_await stream.handshake(std::chrono::milliseconds(200));
      },
      asio::use_future);
  io.run();
  const auto result = future.get();
  ASSERT_FALSE(result.has_value());
  // The whole text is compared, so it must name the server and the deadline that was passed in.
  EXPECT_EQ(result.error().text(), "TLS handshake with localhost: timed out after 200 ms");
  EXPECT_TRUE(result.error().is(ErrorKind::networkOperation));
}

// WrongServerName trusts the server's certificate, which is made out to localhost, so only the
// name check can fail. ServerWithoutTls13 meets with a real server the same error text that the
// Tls12Server case gets from handmade bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsInteropFailure,
    ::testing::Values(
        FailureCase{"UntrustedCertificate",
                    {"-tls1_3"},
                    "localhost",
                    false,
                    "server certificate for \"localhost\" rejected"},
        FailureCase{"WrongServerName", {"-tls1_3"}, "other.example", true, "rejected: hostname mismatch"},
        FailureCase{"ServerWithoutTls13", {"-tls1_2"}, "localhost", true, "only TLS 1.3 is supported"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace velmo::proxycore::tls
