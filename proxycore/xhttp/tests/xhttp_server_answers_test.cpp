// What the XHTTP server answers to requests it must refuse or may accept, checked with our own HTTP/2
// engine as the client and once more with curl as an independent HTTP/2 peer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "proxycore/xhttp/tests/memory_stream.hpp"
#include "proxycore/xhttp/tests/raw_h2_client.hpp"
#include "tests/support/shell.hpp"
#include "tests/support/temp_dir.hpp"

namespace velmo::proxycore::xhttp {
namespace {

using namespace testing;

// One request and the status it must get. configure changes a fresh copy of the default settings,
// so rows cannot affect each other.
struct AnswerCase {
  const char* name;
  std::function<void(ServerSettings&)> configure;
  Headers request;
  Body body;
  int expectedStatus;
};

// Takes the headers by value and appends to that copy, so it can wrap the result of requestHeaders
// directly inside a table row.
Headers withHeader(Headers headers, std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return headers;
}

const auto kDefaults = [](ServerSettings&) {};

// The instantiated rows run as Cases/XhttpServerAnswers, apart from the plain tests below that use
// the same suite name.
class XhttpServerAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(XhttpServerAnswers, AnswersWithTheExpectedStatus) {
  const AnswerCase& c = GetParam();
  asio::io_context io;
  auto settings = serverSettings();
  // Must come before the node is built: the node takes its settings by value, so a later change
  // would not reach the server.
  c.configure(settings);
  LoopbackNode node(io, settings);
  std::vector<uint8_t> body;
  // 1001 bytes is one more than the 1000-byte limit of the packetTooLarge row; the same body
  // passes under the default limit in packetAccepted.
  if (c.body == Body::fixed) body.assign(1001, 'b');
  const auto answers = runTask(io, rawRequests(node, {c.request}, c.body, body));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error, "");
  EXPECT_EQ(answers[0].status, c.expectedStatus);
  // A request that misses the path or the host must get a plain 404 without the padding header
  // that accepted downloads carry.
  if (c.expectedStatus == 404) {
    EXPECT_FALSE(headerOf(answers[0], "x-padding"));
  }
}

// A whole request path, base and session id together. The first row drops its three leading
// characters to put the same session under "/other".
const std::string kSid = "/xh/0f8d7b7e-2f7a-4c39-9d0e-6a1f3b2c4d5e";

// The path and method select what is asked for: POST on the bare base is stream-one, GET with a
// session is a download, POST with a session is a stream upload, and a further number makes it a
// packet. Each kind is refused with 400 when the configured mode excludes it. Padding is tested
// one character outside each limit, 99 and 1001, while OPTIONS passes without any. The host
// comparison ignores letter case and port. The row name becomes the test name, so it must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, XhttpServerAnswers,
    ::testing::Values(
        AnswerCase{"otherPath", kDefaults, requestHeaders("GET", padded("/other" + kSid.substr(3))),
                   Body::none, 404},
        AnswerCase{"pathWithoutTrailingSlash", kDefaults, requestHeaders("POST", padded("/xh")),
                   Body::streaming, 404},
        AnswerCase{"hostMismatch", [](ServerSettings& s) { s.host = "node.example"; },
                   requestHeaders("POST", padded("/xh/"), "other.example"), Body::streaming, 404},
        AnswerCase{"hostMatchesWithoutPortOrCase", [](ServerSettings& s) { s.host = "node.example"; },
                   requestHeaders("POST", padded("/xh/"), "NODE.Example:8443"), Body::streaming, 200},
        AnswerCase{"options", kDefaults, requestHeaders("OPTIONS", "/xh/"), Body::none, 200},
        AnswerCase{"noPadding", kDefaults, requestHeaders("GET", kSid), Body::none, 400},
        AnswerCase{"paddingTooShort", kDefaults, requestHeaders("GET", padded(kSid, 99)), Body::none, 400},
        AnswerCase{"paddingTooLong", kDefaults, requestHeaders("GET", padded(kSid, 1001)), Body::none, 400},
        AnswerCase{"refererWithoutPadding", kDefaults,
                   withHeader(requestHeaders("GET", padded(kSid)), "referer", "https://node.example/xh/"),
                   Body::none, 400},
        AnswerCase{"downloadWithoutSession", kDefaults, requestHeaders("GET", padded("/xh/")), Body::none,
                   400},
        AnswerCase{"download", kDefaults, requestHeaders("GET", padded(kSid)), Body::none, 200},
        AnswerCase{"seqNotANumber", kDefaults, requestHeaders("POST", padded(kSid + "/x1")), Body::none, 500},
        AnswerCase{"packetTooLarge", [](ServerSettings& s) { s.maxEachPostBytes = 1000; },
                   requestHeaders("POST", padded(kSid + "/0")), Body::fixed, 413},
        AnswerCase{"packetAccepted", kDefaults, requestHeaders("POST", padded(kSid + "/0")), Body::fixed,
                   200},
        AnswerCase{"downloadRefusedInStreamOneMode", [](ServerSettings& s) { s.mode = "stream-one"; },
                   requestHeaders("GET", padded(kSid)), Body::none, 400},
        AnswerCase{"streamOneRefusedInPacketUpMode", [](ServerSettings& s) { s.mode = "packet-up"; },
                   requestHeaders("POST", padded("/xh/")), Body::streaming, 400},
        AnswerCase{"streamUpRefusedInPacketUpMode", [](ServerSettings& s) { s.mode = "packet-up"; },
                   requestHeaders("POST", padded(kSid)), Body::streaming, 400},
        AnswerCase{"packetRefusedInStreamUpMode", [](ServerSettings& s) { s.mode = "stream-up"; },
                   requestHeaders("POST", padded(kSid + "/0")), Body::fixed, 400},
        AnswerCase{"headersTooLarge", kDefaults,
                   withHeader(requestHeaders("GET", padded(kSid)), "x-big", std::string(9000, 'a')),
                   Body::none, 431}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(XhttpServerAnswers, DownloadAnswerCarriesStreamingHeadersAndPadding) {
  asio::io_context io;
  LoopbackNode node(io, serverSettings());
  // The origin header is sent because the last check expects its value back in
  // access-control-allow-origin.
  const auto answers = runTask(
      io,
      rawRequests(node, {withHeader(requestHeaders("GET", padded(kSid)), "origin", "https://site.example")}));
  ASSERT_EQ(answers.at(0).status, 200);
  const auto padding = headerOf(answers[0], "x-padding");
  ASSERT_TRUE(padding);
  // The padding length is drawn at random for each answer, so the test can check its bounds and
  // its letters but no exact value.
  EXPECT_GE(padding->size(), 100u);
  EXPECT_LE(padding->size(), 1000u);
  EXPECT_EQ(padding->find_first_not_of('X'), std::string::npos);
  EXPECT_EQ(headerOf(answers[0], "content-type"), "text/event-stream");
  EXPECT_EQ(headerOf(answers[0], "cache-control"), "no-store");
  // This header tells nginx not to buffer the response, which would otherwise hold back download
  // bytes.
  EXPECT_EQ(headerOf(answers[0], "x-accel-buffering"), "no");
  EXPECT_EQ(headerOf(answers[0], "access-control-allow-origin"), "https://site.example");
}

TEST(XhttpServerAnswers, SecondStreamUploadForOneSessionIsAConflict) {
  asio::io_context io;
  LoopbackNode node(io, serverSettings());
  // Both uploads name the same session and have streaming bodies, so the first still holds the
  // upload side when the second arrives. The first must go on unharmed with 200 while the second
  // gets 409.
  const auto answers = runTask(
      io, rawRequests(node, {requestHeaders("POST", padded(kSid)), requestHeaders("POST", padded(kSid))},
                      Body::streaming));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[1].status, 409);
}

// The client side of what the server must see: one stream-one request as our client sends it.
TEST(XhttpClientRequest, CarriesPathRefererPaddingAndStreamHeaders) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // Filled by the request callback below; the test then reads the headers from it just as the
  // server side received them.
  std::shared_ptr<H2StreamState> seen;
  std::shared_ptr<H2Connection> server;
  // The coroutine lambda is handed over without being called, so asio keeps the closure alive
  // while the coroutine runs. It accepts a single connection, which is enough for one stream-one
  // request.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        server = *H2Connection::start(io.get_executor(), std::make_unique<TcpStream>(std::move(socket)),
                                      H2Options{.server = true},
                                      [&](const std::shared_ptr<H2StreamState>& request) { seen = request; });
      },
      asio::detached);
  auto settings = clientSettings("auto");
  // With REALITY, "auto" resolves to stream-one, so a single POST to the bare base path is
  // expected. The setting drives the mode and the https scheme; the dialer below still returns
  // plain TCP, which lets the test side read HTTP/2 directly.
  settings.security = Security::reality;
  auto client = XhttpClient::create(
      io.get_executor(), settings, [&]() -> asio::awaitable<Result<std::unique_ptr<ByteStream>>> {
        tcp::socket socket(io);
        co_await socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
        co_return std::make_unique<TcpStream>(std::move(socket));
      });
  ASSERT_TRUE(client);
  auto stream = runTask(io, (*client)->open());
  ASSERT_TRUE(stream);
  // runTask leaves the context stopped, and run_one on a stopped context returns at once, so
  // without the restart the loop would spin forever. The loop is needed because open() can finish
  // before the server side has parsed the request.
  io.restart();
  while (!seen) io.run_one();
  EXPECT_EQ(seen->header(":method"), "POST");
  // The path carries no padding and no session id; the client puts its padding in the Referer,
  // checked below.
  EXPECT_EQ(seen->header(":path"), "/xh/");
  EXPECT_EQ(seen->header(":scheme"), "https");
  EXPECT_EQ(seen->header(":authority"), "node.example");
  EXPECT_EQ(seen->header("content-type"), "application/grpc");
  const std::string referer(seen->header("referer").value_or(""));
  const std::string prefix = "https://node.example/xh/?x_padding=";
  // Has to end the test on failure, since the substr below relies on the prefix being there.
  ASSERT_TRUE(referer.starts_with(prefix)) << referer;
  const std::string padding = referer.substr(prefix.size());
  EXPECT_GE(padding.size(), 100u);
  EXPECT_LE(padding.size(), 1000u);
  EXPECT_EQ(padding.find_first_not_of('X'), std::string::npos);
  EXPECT_TRUE(seen->header("user-agent"));
  (*client)->close();
  server->close();
}

// curl is an HTTP/2 implementation of its own: its view of our answers shows that they are valid HTTP/2.
TEST(XhttpServerAnswers, CurlSeesTheSameAnswers) {
  if (std::system("curl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  asio::io_context io;
  // Keeps run() going on the runner thread even if the context has no work for a moment.
  auto guard = asio::make_work_guard(io);
  LoopbackNode node(io, serverSettings());
  const std::string base = "http://127.0.0.1:" + std::to_string(node.endpoint().port());
  // Started after the node is built, so the node's setup does not race with its handlers. The
  // server needs a thread of its own because each curl call blocks the test thread.
  std::thread runner([&] { io.run(); });
  // Returns what curl prints, which must be the status code alone. The body is therefore sent to
  // /dev/null unless the arguments already name an output file. Prior knowledge makes curl speak
  // HTTP/2 at once over plain TCP, without an upgrade request.
  auto statusOf = [&](const std::string& arguments) {
    const std::string output = arguments.find(" -o ") == std::string::npos ? "-o /dev/null " : "";
    const std::string command =
        "curl -s " + output + "-w '%{http_code}' --http2-prior-knowledge " + arguments;
    return test_support::runShell(command).output;
  };
  // 200 letters lie well inside the accepted 100 to 1000, so the requests that carry them are
  // judged on the rest of their path.
  const std::string padding(200, 'X');
  EXPECT_EQ(statusOf(base + "/nothing/here"), "404");
  EXPECT_EQ(statusOf(base + "/xh/abc"), "400");
  EXPECT_EQ(statusOf("-X OPTIONS " + base + "/xh/"), "200");
  EXPECT_EQ(statusOf("--data-binary hello " + base + "/xh/abc/notanumber?x_padding=" + padding), "500");
  EXPECT_EQ(statusOf("--data-binary hello " + base + "/xh/abc/0?x_padding=" + padding), "200");
  // A stream-one echo through curl: its request body comes back as the response body.
  const test_support::TempDir temporary("velmo-xhttp-curl");
  const auto& directory = temporary.path();
  std::string payload;
  // Since 7 and 26 share no factor, the text runs through all 26 letters before repeating: a, h,
  // o, v, c and so on. At 300000 bytes it exceeds HTTP/2's default window of 65535, so flow
  // control takes part.
  for (int i = 0; i < 300000; ++i) payload.push_back(static_cast<char>('a' + i * 7 % 26));
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before curl opens it.
  std::ofstream(directory / "in", std::ios::binary) << payload;
  // The " -o " in these arguments stops statusOf from adding its own, so the echoed body lands in
  // the file that is compared below.
  EXPECT_EQ(statusOf("--data-binary @" + (directory / "in").string() + " -o " + (directory / "out").string() +
                     " " + base + "/xh/?x_padding=" + padding),
            "200");
  std::ifstream echoed(directory / "out", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(echoed), {}), payload);
  // Posted so that the guard and the context are handled on the runner thread, not alongside it.
  asio::post(io, [&] {
    guard.reset();
    io.stop();
  });
  // Joined before the node goes out of scope: its destructor closes the acceptor and the server,
  // which must not happen while the runner still uses them.
  runner.join();
}

}  // namespace
}  // namespace velmo::proxycore::xhttp

namespace velmo::proxycore::xhttp {
namespace {

using namespace testing;

// An upload whose download never arrives is dropped once the session timeout passes; a session with its
// download stays.
TEST(XhttpServerSessions, UploadWithoutDownloadIsReaped) {
  asio::io_context io;
  auto settings = serverSettings();
  // A zero timeout makes the session due for removal at once, so the test need not wait.
  settings.sessionTimeout = std::chrono::seconds(0);
  LoopbackNode node(io, settings);
  const auto answers = runTask(io, rawRequests(node, {requestHeaders("POST", padded("/xh/lonely/0"))},
                                               Body::fixed, std::vector<uint8_t>(10, 'u')));
  ASSERT_EQ(answers.at(0).status, 200);
  // runTask stopped the context, so it is restarted to let the server's timer run. The loop ends
  // when the server no longer holds the session; if it were never dropped, the test would hang
  // here.
  io.restart();
  while (node.server().pendingSessions() > 0) io.run_one();
  // The packet was accepted with 200, yet the session handler must not have run, because no
  // download joined the upload.
  EXPECT_EQ(node.sessions, 0u);
}

// A client whose TLS Finished, preface and first request arrive together: the transport has the request
// before the server has even returned from serve(), and it must still be answered.
TEST(XhttpServerSessions, RequestAlreadyBufferedAtStartIsServed) {
  asio::io_context io;
  auto clientBytes = std::make_shared<std::vector<uint8_t>>();
  // This client has no peer. It exists to record, in clientBytes, the opening bytes that a real
  // client would send, which are replayed to the server below.
  auto client = H2Connection::start(
      io.get_executor(),
      std::make_unique<MemoryStream>(io.get_executor(), std::vector<uint8_t>{}, 1, clientBytes), H2Options{});
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->submitRequest(requestHeaders("POST", padded("/xh/")), Body::streaming));
  // poll runs what is ready without blocking, enough for the client to write its preface and
  // request into the recording.
  io.poll();
  ASSERT_FALSE(clientBytes->empty());

  size_t sessions = 0;
  auto server = XhttpServer::create(io.get_executor(), serverSettings(),
                                    [&sessions](std::unique_ptr<ByteStream>) { ++sessions; });
  ASSERT_TRUE(server);
  auto serverBytes = std::make_shared<std::vector<uint8_t>>();
  // serve() is called from inside a handler of the context, as it is in an accept loop, with all
  // the recorded bytes already waiting in the transport.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto transport =
            std::make_unique<MemoryStream>(io.get_executor(), *clientBytes, clientBytes->size(), serverBytes);
        // EXPECT is required here: ASSERT expands to a plain return, which a coroutine may not
        // contain.
        EXPECT_TRUE((*server)->serve(std::move(transport)));
        co_return;
      },
      asio::detached);
  io.poll();
  // One session means the buffered stream-one request reached the handler, which counts the stream
  // and lets it go.
  EXPECT_EQ(sessions, 1u);
  (*server)->close();
  (*client)->close();
  // Lets handlers queued by the two close calls run while the objects of this test still exist.
  io.poll();
}

}  // namespace
}  // namespace velmo::proxycore::xhttp
