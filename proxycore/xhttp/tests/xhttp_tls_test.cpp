// XHTTP over TLS 1.3: our TLS client carries HTTP/2 to an OpenSSL (libssl) server that terminates TLS
// and relays the plaintext to our XHTTP server, as a TLS or REALITY front end does on the node.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <csignal>
#include <thread>

#include "proxycore/outbound/tls_byte_stream.hpp"
#include "proxycore/tests/openssl_server.hpp"
#include "proxycore/tls/web_pki_authenticator.hpp"
#include "proxycore/xhttp/tests/xhttp_test_support.hpp"

namespace velmo::proxycore::xhttp {
namespace {

using namespace testing;

// Accepts one TLS connection and relays it to `backend` until either side ends.
class TlsTerminator {
 public:
  // Listens before the thread starts, so endpoint() is valid as soon as the constructor returns
  // and an early connection waits in the backlog. The thread comes last because run() uses the
  // context and the acceptor.
  TlsTerminator(const std::filesystem::path& directory, tcp::endpoint backend) : _backend(backend) {
    // libssl writes with write(2): a peer that has gone must give EPIPE, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    _context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(_context, TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(_context, (directory / "cert.pem").c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(_context, (directory / "key.pem").c_str(), SSL_FILETYPE_PEM), 1);
    SSL_CTX_set_alpn_select_cb(
        _context,
        [](SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
           unsigned inLength, void*) {
          // ALPN wire format: a length byte, here 2, followed by the name. A client that does not
          // offer h2 gets a fatal alert, so the handshake fails and does not go on without a
          // protocol.
          static const unsigned char h2[] = {2, 'h', '2'};
          return SSL_select_next_proto(const_cast<unsigned char**>(out), outLength, h2, sizeof h2, in,
                                       inLength) == OPENSSL_NPN_NEGOTIATED
                     ? SSL_TLSEXT_ERR_OK
                     : SSL_TLSEXT_ERR_ALERT_FATAL;
        },
        nullptr);
    _acceptor.open(tcp::v4());
    _acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    _acceptor.listen();
    _thread = std::thread([this] { run(); });
  }
  ~TlsTerminator() {
    // The test may end with the client's connection still open: wake the relay from its poll.
    if (const int fd = _clientFd.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    // The thread uses the context until run() returns, so it must be joined before the context is
    // freed.
    _thread.join();
    SSL_CTX_free(_context);
  }
  [[nodiscard]] tcp::endpoint endpoint() const { return _acceptor.local_endpoint(); }
  // Set by the relay thread after the handshake and before any bytes are relayed, so it is filled
  // by the time a test has its echo.
  std::string alpn;

 private:
  // Serves one connection with blocking calls on its own thread. When it returns, both sockets
  // close, which is how each side learns that the other has gone.
  void run() {
    tcp::socket client = _acceptor.accept();
    // Published for the destructor, which shuts this socket down to end a blocked poll or read.
    _clientFd = client.native_handle();
    tcp::socket backend(_io);
    backend.connect(_backend);
    SSL* ssl = SSL_new(_context);
    // SSL_set_fd leaves ownership of the descriptor with the socket object, so SSL_free does not
    // close it a second time.
    SSL_set_fd(ssl, client.native_handle());
    if (SSL_accept(ssl) == 1) {
      const unsigned char* selected = nullptr;
      unsigned length = 0;
      SSL_get0_alpn_selected(ssl, &selected, &length);
      alpn.assign(reinterpret_cast<const char*>(selected), length);
      relay(ssl, backend.native_handle());
    }
    SSL_free(ssl);
  }

  static void relay(SSL* ssl, int plain) {
    std::vector<char> buffer(64 * 1024);
    pollfd fds[2] = {{SSL_get_fd(ssl), POLLIN, 0}, {plain, POLLIN, 0}};
    for (;;) {
      // Bytes that libssl has already decrypted are invisible to poll. Waiting while some are
      // pending could block with data in hand, so poll is skipped until they are drained.
      if (SSL_pending(ssl) == 0 && poll(fds, 2, -1) < 0) return;
      if (SSL_pending(ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
        // Either side ending stops both directions. That is enough here because HTTP/2 marks the
        // end of a single stream with a frame, not by closing half of the TCP connection.
        if (n <= 0) return;
        if (send(plain, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(plain, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        if (SSL_write(ssl, buffer.data(), static_cast<int>(n)) != n) return;
      }
      // When poll is skipped in the next round, these flags are not refreshed. A stale one on the
      // plain side would lead into a recv that blocks with nothing to read.
      fds[0].revents = fds[1].revents = 0;
    }
  }

  asio::io_context _io;
  // Declared after _io, from which it is built, and left closed until the constructor opens it.
  tcp::acceptor _acceptor{_io};
  tcp::endpoint _backend;
  SSL_CTX* _context = nullptr;
  // Atomic because the relay thread writes it and the destructor reads it on the test's thread; -1
  // means no client has been accepted yet.
  std::atomic<int> _clientFd{-1};
  std::thread _thread;
};

TEST(XhttpOverTls, StreamOneCarriesBytesBothWays) {
  proxycore::testing::TemporaryDirectory directory;
  proxycore::testing::makeCertificate(directory.path(), proxycore::testing::CertificateKind::ecP256);
  asio::io_context io;
  LoopbackNode node(io, serverSettings());
  // Needs the certificate files, which it loads while being built, and the node's port. Being
  // declared after the node, it is also destroyed first, so the relay has ended before the node
  // closes.
  TlsTerminator terminator(directory.path(), node.endpoint());

  auto settings = clientSettings("stream-one");
  settings.security = Security::tls;
  // The name the client is told to expect, used again below for the authenticator and the TLS
  // server name.
  settings.authority = "localhost";
  auto client = XhttpClient::create(
      io.get_executor(), settings, [&]() -> asio::awaitable<Result<std::unique_ptr<ByteStream>>> {
        tcp::socket socket(io);
        co_await socket.async_connect(terminator.endpoint(), asio::use_awaitable);
        auto authenticator =
            tls::WebPkiAuthenticator::create("localhost", (directory.path() / "cert.pem").string());
        if (!authenticator) co_return fail(authenticator.error());
        tls::ClientOptions options;
        options.serverName = "localhost";
        options.authenticator = *authenticator;
        auto stream = std::make_unique<tls::TlsClientStream>(std::move(socket), std::move(options));
        // The handshake is finished before the stream is handed over, so a TLS failure comes back
        // as an error of open() and not at the first write.
        if (auto handshake = co_await stream->handshake(); !handshake) co_return fail(handshake.error());
        co_return std::make_unique<outbound::TlsByteStream>(std::move(stream));
      });
  ASSERT_TRUE(client);

  // The lambda is called at once, and its closure lives until the end of this full expression.
  // runTask completes the coroutine within it, so the captured references stay valid.
  const auto [error, echoed] = runTask(io, [&]() -> asio::awaitable<std::tuple<std::string, std::string>> {
    auto stream = co_await (*client)->open();
    if (!stream) co_return std::tuple{stream.error().text(), std::string()};
    // 200000 bytes need at least 13 TLS records, as one holds at most 16384, so the relay has to
    // carry many of them in order.
    std::string payload(200000, 'p');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    if (auto written =
            co_await (*stream)->write({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
        !written)
      co_return std::tuple{written.error().text(), std::string()};
    (void)co_await (*stream)->shutdown();
    std::string received;
    std::vector<uint8_t> buffer(16384);
    for (;;) {
      auto n = co_await (*stream)->readSome(buffer);
      if (!n) co_return std::tuple{n.error().text(), received};
      if (*n == 0) break;
      received.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    (*client)->close();
    // Returns a word in place of the text, so that a mismatch does not print 200000 characters.
    co_return std::tuple{std::string(), received == payload ? std::string("match") : std::string("differs")};
  }());
  EXPECT_EQ(error, "");
  EXPECT_EQ(echoed, "match");
  EXPECT_EQ(terminator.alpn, "h2");
}

}  // namespace
}  // namespace velmo::proxycore::xhttp
