// The channel probe against real local servers: an HTTP server of the test's own making and openssl
// s_server for HTTPS, reached through a dialer that opens the destinations directly, as the core opens
// them through its outbound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "proxycore/tests/openssl_server.hpp"
#include "service/tunnelcore/probe_download.hpp"
#include "service/tunnelcore/tests/probe_peers.hpp"

namespace velmo::tunnelcore {
namespace {

using namespace velmo::tunnelcore::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The threshold is 64 KiB. The literal bodies of 65536 and 65535 bytes below, and the "из 65536
// байт" in the expected errors, must change together with it.
constexpr int64_t kMin = 65536;

// Fixes the minimum at kMin. The default limit of 10 s is far more than a loopback exchange needs,
// so only the tests that pass their own limit are about the deadline.
Result<> probe(DirectDialer& dialer, const std::string& url, std::chrono::milliseconds limit = 10s) {
  return probeDownload(dialer, url, kMin, limit);
}

// Turns either outcome into one string, so a failed comparison prints the real error text, and an
// unwanted success shows up as "success" rather than as a bare false.
std::string failureOf(const Result<>& result) { return result ? "success" : result.error().text(); }

// The minimum is inclusive: 65536 bytes pass and 65535 fail. The failing answer still has status
// 200, so the error counts bytes instead of naming a status.
TEST(Probe, ExactlyTheMinimumSucceedsAndOneByteLessDoesNot) {
  HttpServer server({{"/64k", ok(65536)}, {"/64k-1", ok(65535)}});
  DirectDialer dialer;
  EXPECT_EQ(failureOf(probe(dialer, server.url("/64k"))), "success");
  EXPECT_EQ(failureOf(probe(dialer, server.url("/64k-1"))),
            "данные через обходной канал не идут: получено 65535 из 65536 байт (unexpected EOF)");
  // Two probes leave two entries with the same destination, so the second probe dials afresh
  // instead of reusing the first one's connection.
  EXPECT_EQ(dialer.dialed(), (std::vector<std::string>{"tcp:127.0.0.1:" + std::to_string(server.port()),
                                                       "tcp:127.0.0.1:" + std::to_string(server.port())}));
}

TEST(Probe, RequestIsOneGetWithoutKeepAlive) {
  HttpServer server({{"/probe?size=1", ok(65536)}});
  DirectDialer dialer;
  ASSERT_EQ(failureOf(probe(dialer, server.url("/probe?size=1"))), "success");
  // Must be an ASSERT: front() on an empty vector is undefined, so the test has to stop here if no
  // request arrived. It also shows that one probe sends exactly one request.
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests().front();
  EXPECT_THAT(request, StartsWith("GET /probe?size=1 HTTP/1.1\r\n"));
  // The port belongs in Host because the server does not listen on port 80, the default for http.
  EXPECT_THAT(request, HasSubstr("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"));
  EXPECT_THAT(request, HasSubstr("Connection: close\r\n"));
}

TEST(Probe, AnswerCutShortOrEndedByCloseCountsTheBytesThatCame) {
  // Announces a megabyte, sends 40000 bytes, closes.
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(40000, 'x');
  // No length: the body ends when the server closes, short of the minimum.
  const std::string unframed = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(1000, 'x');
  // The three answers fall short in different ways: /cut breaks its announced length, /unframed
  // ends legally by closing, and /empty carries no body. All give the same message, and only the
  // count differs. That count covers body bytes alone: /cut reports 40000, without its header.
  HttpServer server({{"/cut", cut}, {"/unframed", unframed}, {"/empty", ok(0)}});
  DirectDialer dialer;
  EXPECT_EQ(failureOf(probe(dialer, server.url("/cut"))),
            "данные через обходной канал не идут: получено 40000 из 65536 байт (unexpected EOF)");
  EXPECT_EQ(failureOf(probe(dialer, server.url("/unframed"))),
            "данные через обходной канал не идут: получено 1000 из 65536 байт (unexpected EOF)");
  EXPECT_EQ(failureOf(probe(dialer, server.url("/empty"))),
            "данные через обходной канал не идут: получено 0 из 65536 байт (unexpected EOF)");
}

TEST(Probe, LargeResourceSucceedsWithoutBeingReadToTheEnd) {
  // 64 MiB announced; the probe reads its first 64 KiB and goes.
  const std::string huge = "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n" + std::string(8u << 20, 'x');
  // Only 8 MiB (8u << 20 = 8388608 bytes) of the announced 67108864 are ever sent, so a probe that
  // insisted on the whole body could not succeed here.
  HttpServer server({{"/huge", huge}});
  DirectDialer dialer;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf(probe(dialer, server.url("/huge"))), "success");
  // Half the 10 s limit, so a probe that succeeded only after waiting for the rest of the body
  // would be noticed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(Probe, StatusOtherThan200FailsWithItsCode) {
  // The 500 answer has a body of 70000 bytes, more than the minimum, which shows that the status
  // decides before any bytes are counted. The 302 has an empty target, so there is nothing to
  // follow and its own code is reported.
  HttpServer server({{"/204", std::string("HTTP/1.1 204 No Content\r\n\r\n")},
                     {"/302", redirect(302, "")},
                     {"/500", std::string("HTTP/1.1 500 Oops\r\nContent-Length: 70000\r\n\r\n") +
                                  std::string(70000, 'x')}});
  DirectDialer dialer;
  EXPECT_EQ(failureOf(probe(dialer, server.url("/204"))), "проверка канала: HTTP 204");
  EXPECT_EQ(failureOf(probe(dialer, server.url("/302"))), "проверка канала: HTTP 302");
  EXPECT_EQ(failureOf(probe(dialer, server.url("/500"))), "проверка канала: HTTP 500");
}

TEST(Probe, RedirectsAreFollowedAcrossServers) {
  // Must exist before the other server, whose /middle answer contains this server's URL with its
  // port.
  HttpServer target({{"/data", ok(70000)}});
  // Covers a relative target (/start to /middle on the same server), an absolute one (/middle to
  // the other server), an endless loop, and an address with an unclosed bracket.
  HttpServer first({{"/start", redirect(301, "/middle")},
                    {"/middle", redirect(307, target.url("/data"))},
                    {"/loop", redirect(302, "/loop")},
                    {"/bad", redirect(302, "http://[::1")}});
  DirectDialer dialer;
  EXPECT_EQ(failureOf(probe(dialer, first.url("/start"))), "success");
  // Three requests, /start, /middle and /data, make three dials, one for each hop. The check has
  // to come before the next probes, whose dials would add to the list.
  EXPECT_EQ(dialer.dialed().size(), 3u);
  EXPECT_EQ(failureOf(probe(dialer, first.url("/loop"))),
            "Get \"" + first.url("/loop") + "\": stopped after 10 redirects");
  // A target that cannot be parsed is reported as the redirect's status, not as a parse error.
  EXPECT_EQ(failureOf(probe(dialer, first.url("/bad"))), "проверка канала: HTTP 302");
}

TEST(Probe, ClosedPortFailsWithTheDialersError) {
  uint16_t closed = 0;
  {
    // Port 0 lets the system pick a free port. The acceptor closes at the end of this block, so
    // nothing listens there when the probe dials and the connection is refused.
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    closed = acceptor.local_endpoint().port();
  }
  DirectDialer dialer;
  const std::string url = "http://127.0.0.1:" + std::to_string(closed) + "/";
  const std::string destination = "tcp:127.0.0.1:" + std::to_string(closed);
  // The destination stands twice, once for the dial and once for the connect, and the system's own
  // reason comes last, so no layer replaces the cause beneath it.
  EXPECT_EQ(failureOf(probe(dialer, url)),
            "Get \"" + url + "\": dial " + destination + ": connect " + destination + ": Connection refused");
}

// Records what it is asked to open and opens nothing.
class RecordingDialer final : public ProxyDialer {
 public:
  asio::any_io_executor executor() const override { return _loop.io().get_executor(); }
  asio::awaitable<Result<std::unique_ptr<proxycore::ByteStream>>> dialTcp(std::string destination) override {
    dialed.push_back(destination);  // one probe at a time, so no lock
    // Failing each dial ends the probe at once, so the test sees the destination strings without
    // any network traffic.
    co_return fail("refused");
  }
  std::vector<std::string> dialed;

 private:
  // Mutable because executor() is const and still has to reach the loop's io context.
  mutable LoopThread _loop;
};

TEST(Probe, DestinationsNameTheHostAsTheUrlDoes) {
  RecordingDialer dialer;
  // The results are dropped because each dial is refused; only the recorded strings matter. The
  // first URL carries its own port 9, while the other two get the default of their scheme: 443 for
  // https and 80 for http.
  for (const char* url : {"http://[::1]:9/x", "https://node.example/", "http://192.0.2.1/"}) {
    (void)probeDownload(dialer, url, kMin, 10s);
  }
  // A name goes to the core unresolved; an IPv6 address in brackets.
  EXPECT_EQ(dialer.dialed,
            (std::vector<std::string>{"tcp:[::1]:9", "tcp:node.example:443", "tcp:192.0.2.1:80"}));
}

TEST(Probe, MalformedUrlsFailBeforeAnyDial) {
  DirectDialer dialer;
  // Only the start of the message is fixed here; the parser's reason after the colon is left open.
  EXPECT_THAT(failureOf(probe(dialer, "not a url")), StartsWith("parse \"not a url\": "));
  EXPECT_EQ(failureOf(probe(dialer, "ftp://127.0.0.1/x")),
            "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(failureOf(probe(dialer, "http:///x")), "Get \"http:///x\": no host in request URL");
  // Parsing, the scheme check and the host check all have to come before the dial, otherwise an
  // entry would appear here.
  EXPECT_TRUE(dialer.dialed().empty());
}

TEST(Probe, OneDeadlineCoversAnAnswerThatNeverComes) {
  // The server takes the request and stays silent; another sends its headers and then stalls.
  HttpServer server({{"/silent", std::nullopt}});
  DirectDialer dialer;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf(probe(dialer, server.url("/silent"), 300ms)),
            "Get \"" + server.url("/silent") + "\": read response: probe deadline exceeded");
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the probe really waited for its deadline rather than failing early
  // for another reason; the upper one shows that it did not hang on.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
}

// Sends the head and part of the body, then nothing: the deadline ends the body's reading.
class StallingServer {
 public:
  StallingServer() {
    // Opening, binding and listening happen here in the constructor, before the coroutine is
    // started. A client can therefore connect as soon as the object exists, even if the accept has
    // not begun yet.
    _acceptor.open(tcp::v4());
    _acceptor.bind({asio::ip::address_v4::loopback(), 0});
    _acceptor.listen();
    spawnLogged(
        _loop.io(),
        [this]() -> asio::awaitable<void> {
          auto [error, socket] = co_await _acceptor.async_accept(kTuple);
          if (error) co_return;
          // Kept in a member so that the connection stays open after the coroutine ends. A local
          // socket would close there, and the probe would see an end of data instead of running
          // into its deadline.
          _held = std::make_unique<tcp::socket>(std::move(socket));
          std::string head;
          // Reads up to the blank line that ends the request's head, so the answer starts only
          // after the whole GET has arrived.
          co_await asio::async_read_until(*_held, asio::dynamic_buffer(head), "\r\n\r\n", kTuple);
          // Sends 30000 of the 100000 bytes promised. That is below the minimum of 65536, so the
          // probe has to keep waiting for more.
          const std::string start =
              "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(30000, 'x');
          co_await asio::async_write(*_held, asio::buffer(start), kTuple);
        },
        "stalling server");
  }
  ~StallingServer() {
    asio::post(_loop.io(), [this] {
      boost::system::error_code ignored;
      _acceptor.close(ignored);
      if (_held) _held->close(ignored);
    });
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(_acceptor.local_endpoint().port()) + "/";
  }

 private:
  LoopThread _loop;
  // Built from _loop.io(), so _loop must stay declared above it.
  tcp::acceptor _acceptor{_loop.io()};
  std::unique_ptr<tcp::socket> _held;
};

TEST(Probe, DeadlineWhileReadingTheBodyReportsTheBytesSoFar) {
  StallingServer server;
  DirectDialer dialer;
  // The count is reported as for a short answer, but the reason in brackets is the deadline
  // instead of "unexpected EOF".
  EXPECT_EQ(failureOf(probe(dialer, server.url(), 400ms)),
            "данные через обходной канал не идут: получено 30000 из 65536 байт (probe deadline exceeded)");
}

// A dialer whose dials never finish within the probe's time.
class HangingDialer final : public ProxyDialer {
 public:
  asio::any_io_executor executor() const override { return _loop.io().get_executor(); }
  asio::awaitable<Result<std::unique_ptr<proxycore::ByteStream>>> dialTcp(std::string) override {
    // 3 s is well past the 200 ms that the test allows the probe.
    asio::steady_timer wait(_loop.io(), 3s);
    co_await wait.async_wait(kTuple);
    // This text differs from the one the test expects, so the test would notice if the probe
    // reported the dial's outcome instead of its own deadline.
    co_return fail("dial gave up");
  }

 private:
  mutable LoopThread _loop;
};

TEST(Probe, ReturnsSoonAfterTheDeadlineEvenWhenTheDialHangs) {
  HangingDialer dialer;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf(probeDownload(dialer, "http://node.example/", kMin, 200ms)),
            "Get \"http://node.example/\": probe deadline exceeded");
  // The bound is half of the dial's 3 s, so a probe that waited for the dial to finish would fail
  // here. The time is taken before the dialer is destroyed and does not include that.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

// openssl s_server -WWW serves files of its working directory over HTTPS.
class HttpsFiles {
 public:
  explicit HttpsFiles(const std::filesystem::path& certificateDirectory) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server starts. Its 70000 bytes exceed the minimum of 65536.
    std::ofstream(_files.path() / "probe") << std::string(70000, 'x');
    const auto previous = std::filesystem::current_path();
    // A child process inherits the working directory, so it is switched just for the start and
    // then put back. The switch affects the whole test process while it lasts.
    std::filesystem::current_path(_files.path());
    _server.emplace(certificateDirectory, std::vector<std::string>{"-WWW"});
    std::filesystem::current_path(previous);
  }
  std::string url() const { return "https://localhost:" + std::to_string(_server->port()) + "/probe"; }

 private:
  proxycore::testing::TemporaryDirectory _files;
  // Optional because the server has to be started between the two directory changes, not when
  // members are initialised. Declared after _files, so it is destroyed before the directory it
  // serves.
  std::optional<proxycore::testing::OpensslServer> _server;
};

// The system's trust anchors, replaced for one test by a file of its own (OpenSSL reads SSL_CERT_FILE
// where it looks for the system store).
class TrustAnchors {
 public:
  // The environment belongs to the whole process, so the object has to be created before the probe
  // and outlive it. The final 1 overwrites a value that is already set.
  explicit TrustAnchors(const std::filesystem::path& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
  ~TrustAnchors() { unsetenv("SSL_CERT_FILE"); }
};

TEST(Probe, HttpsServerTrustedBySystemStoreSucceeds) {
  proxycore::testing::TemporaryDirectory certificate;
  proxycore::testing::makeCertificate(certificate.path(), proxycore::testing::CertificateKind::ecP256);
  HttpsFiles server(certificate.path());
  // The server's own certificate serves as the trust anchor, which is enough for a self-signed
  // one.
  TrustAnchors anchors(certificate.path() / "cert.pem");
  DirectDialer dialer;
  EXPECT_EQ(failureOf(probe(dialer, server.url())), "success");
}

TEST(Probe, HttpsServerWithUntrustedCertificateFails) {
  proxycore::testing::TemporaryDirectory certificate, other;
  proxycore::testing::makeCertificate(certificate.path(), proxycore::testing::CertificateKind::ecP256);
  proxycore::testing::makeCertificate(other.path(), proxycore::testing::CertificateKind::ecP256);
  HttpsFiles server(certificate.path());
  // The store holds a proper certificate, just not the server's, so the failure comes from the
  // missing trust and not from an empty or unreadable store.
  TrustAnchors anchors(other.path() / "cert.pem");
  DirectDialer dialer;
  EXPECT_EQ(failureOf(probe(dialer, server.url())),
            "Get \"" + server.url() + "\": tls: failed to verify certificate: self-signed certificate");
}

TEST(Probe, HttpsCertificateMustNameTheHost) {
  proxycore::testing::TemporaryDirectory certificate;
  proxycore::testing::makeCertificate(certificate.path(), proxycore::testing::CertificateKind::ecP256);
  HttpsFiles server(certificate.path());
  TrustAnchors anchors(certificate.path() / "cert.pem");
  DirectDialer dialer;
  // The certificate names "localhost" only, not its address.
  std::string byAddress = server.url();
  // 9 is the length of "localhost". The address reaches the same server and its certificate is
  // trusted here, so the name check is the only one left to fail.
  byAddress.replace(byAddress.find("localhost"), 9, "127.0.0.1");
  EXPECT_EQ(failureOf(probe(dialer, byAddress)),
            "Get \"" + byAddress + "\": tls: failed to verify certificate: IP address mismatch");
}

}  // namespace
}  // namespace velmo::tunnelcore
