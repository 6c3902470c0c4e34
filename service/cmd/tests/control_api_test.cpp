// The control API over real TCP on a free loopback port.
#include <gtest/gtest.h>

#include <thread>

#include "service/cmd/control_server.hpp"
#include "service/cmd/request_decoding.hpp"
#include "service/cmd/tests/engine_harness.hpp"
#include "service/cmd/tests/http_client.hpp"

namespace velmo::cmd {
namespace {

using namespace std::chrono_literals;
using testing::roundTrip;
using testing::TestConnection;

// 64 characters long; the guard cases below cut it short or lengthen it by one.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// `headers` is pasted in as it is, so each line in it must bring its own CRLF. An empty body gets
// no Content-Length at all, which is how a POST without a body is made. "Connection: close" lets a
// test read the answer up to the end of the connection.
std::string request(std::string_view method, std::string_view path, std::string_view headers = {},
                    std::string_view body = {}) {
  std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += headers;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += body;
  return text;
}

std::string authorized(std::string_view method, std::string_view path, std::string_view body = {}) {
  return request(method, path, "Authorization: Bearer " + kToken + "\r\n", body);
}

// The answers are compared byte for byte, so the order of the headers matters; `extra` holds whole
// header lines and goes just before Content-Length. The length counts the newline after the word:
// "unauthorized" has 12 letters and gives 13.
std::string textAnswerBytes(std::string_view statusLine, std::string_view word, std::string_view extra = {}) {
  return "HTTP/1.1 " + std::string(statusLine) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n" +
         std::string(extra) + "Content-Length: " + std::to_string(word.size() + 1) +
         "\r\nConnection: close\r\n\r\n" + std::string(word) + "\n";
}

// Unlike the text answers, `json` must already end in its newline, which counts towards the
// length: the version answer is 20 characters and a newline, so 21.
std::string jsonAnswerBytes(std::string_view json) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + std::string(json);
}

const std::string kAccepted = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// With nothing started, the status has no transport or nodeCode member.
const std::string kDisconnected = R"({"stage":"disconnected","bytesIn":0,"bytesOut":0,"lastHandshake":0})"
                                  "\n";

// Gives each test its own engine over a fake tunnel library and a control server on a real socket.
// Tests script the library through `h.library`, talk to the server through `port`, and use `gate`
// to hold a start inside the library while they look at the state in between.
class ControlApiTest : public ::testing::Test {
 protected:
  void SetUp() override { start(shortLimits()); }

  // Port 0 lets the system pick a free port. The time-outs are short so that tests which wait to
  // be cut off end quickly.
  static ControlOptions shortLimits() {
    ControlOptions options;
    options.port = 0;
    options.headerTimeout = 300ms;
    options.bodyTimeout = 300ms;
    options.shutdownGrace = 1s;
    return options;
  }

  // May be called again in a test to replace the server from SetUp with one that has other
  // options. The old server goes first, and `port` is read anew because the new one listens
  // elsewhere.
  void start(const ControlOptions& options) {
    server.reset();
    auto started = startControl(*h.engine, kToken, h.log, options);
    ASSERT_TRUE(started) << started.error().text();
    server = std::move(*started);
    port = server->port();
  }

  // Waits a while for a log line with `part` in it: a session's failure is logged after its connection
  // has closed.
  bool loggedSomething(std::string_view part) {
    // 1000 rounds of 5 ms give the line about five seconds to appear.
    for (int i = 0; i < 1000; ++i) {
      for (const auto& line : h.lines()) {
        if (line.find(part) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  testing::Gate gate;  // outlives the engine's tasks
  testing::EngineHarness h;
  std::unique_ptr<ControlServer> server;  // after the engine, so it stops first
  uint16_t port = 0;
};

// Shows the order of the checks. An unknown path without a token gets 401, not 404, so the answer
// doesn't tell which routes exist. A filled Origin gets 403 even when the token is absent, while
// an empty one counts as none. Of two Authorization fields the first decides: a good one after a
// bad or empty one is refused, and a bad one after a good one does no harm.
TEST_F(ControlApiTest, GuardRunsBeforeRouting) {
  const std::string good = "Authorization: Bearer " + kToken + "\r\n";
  struct Case {
    std::string headers;
    std::string path;
    std::string expected;
  };
  const std::string unauthorized = textAnswerBytes("401 Unauthorized", "unauthorized");
  const std::string forbidden = textAnswerBytes("403 Forbidden", "forbidden");
  const std::vector<Case> cases = {
      {"", "/v1/status", unauthorized},
      {"", "/v1/nothing", unauthorized},
      {"Authorization: bearer " + kToken + "\r\n", "/v1/status", unauthorized},
      {"Authorization: Bearer  " + kToken + "\r\n", "/v1/status", unauthorized},
      {"Authorization: Bearer " + kToken + "0\r\n", "/v1/status", unauthorized},
      {"Authorization: Bearer " + kToken.substr(1) + "\r\n", "/v1/status", unauthorized},
      {"Authorization: Bearer " + std::string(64, 'A') + "\r\n", "/v1/status", unauthorized},
      // The whole value is compared: no prefix of it passes.
      {"Authorization: Bearer " + kToken.substr(0, 63) + "\r\n", "/v1/status", unauthorized},
      {"Authorization: Bearer " + kToken.substr(0, 1) + "\r\n", "/v1/status", unauthorized},
      {"Authorization: Bearer \r\n", "/v1/status", unauthorized},
      {"Authorization: Bearer\r\n", "/v1/status", unauthorized},
      {"Authorization:\r\n", "/v1/status", unauthorized},
      {"Authorization:\r\n" + good, "/v1/status", unauthorized},
      {"Authorization: Bearer x\r\n" + good, "/v1/status", unauthorized},
      {good + "Origin: null\r\n", "/v1/status", forbidden},
      {"Origin: http://localhost\r\n", "/v1/nothing", forbidden},
      {good + "Origin:\r\n", "/v1/status", jsonAnswerBytes(kDisconnected)},
      {good + "Authorization: Bearer x\r\n", "/v1/status", jsonAnswerBytes(kDisconnected)},
  };
  for (const auto& c : cases) {
    // Names the failing case, since the cases share one assertion.
    SCOPED_TRACE(c.headers + c.path);
    EXPECT_EQ(roundTrip(port, request("GET", c.path, c.headers)), c.expected);
  }
}

// A query is ignored when matching, an absolute URL as the target works like its path, and paths
// are case-sensitive. A known path with the wrong method gets 405 with the methods it allows, not
// 404.
TEST_F(ControlApiTest, Routes) {
  EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/version")), jsonAnswerBytes("{\"version\":\"0.1.12\"}\n"));
  EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/status?poll=1")), jsonAnswerBytes(kDisconnected));
  EXPECT_EQ(roundTrip(port, authorized("GET", "http://127.0.0.1/v1/status")), jsonAnswerBytes(kDisconnected));
  EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/nothing")), textAnswerBytes("404 Not Found", "not found"));
  EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/Status")), textAnswerBytes("404 Not Found", "not found"));
  EXPECT_EQ(roundTrip(port, authorized("POST", "/v1/status")),
            textAnswerBytes("405 Method Not Allowed", "method not allowed", "Allow: GET, HEAD\r\n"));
  EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/wireguard")),
            textAnswerBytes("405 Method Not Allowed", "method not allowed", "Allow: POST\r\n"));
  EXPECT_EQ(roundTrip(port, authorized("DELETE", "/v1/stop")),
            textAnswerBytes("405 Method Not Allowed", "method not allowed", "Allow: POST\r\n"));
  // HEAD announces the 21 bytes that GET would send, but the answer ends after the headers.
  EXPECT_EQ(
      roundTrip(port, authorized("HEAD", "/v1/version")),
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 21\r\nConnection: close\r\n\r\n");
}

// HEAD is answered on the GET routes only; on a start or stop route it starts and stops nothing.
TEST_F(ControlApiTest, HeadOnAPostRouteIsNotAllowedAndChangesNothing) {
  // Content-Length is 19 for "method not allowed" and its newline, though no body follows.
  const std::string notAllowed =
      "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nAllow: POST\r\nContent-Length: 19\r\nConnection: close\r\n\r\n";
  for (const std::string path : {"/v1/stop", "/v1/wireguard", "/v1/xray"}) {
    SCOPED_TRACE(path);
    // The body is a valid WireGuard start, so a HEAD mistaken for a POST would leave a recorded
    // start behind.
    EXPECT_EQ(roundTrip(port, authorized("HEAD", path, R"({"endpoint":"192.0.2.1:51820"})")), notAllowed);
  }
  EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/status")), jsonAnswerBytes(kDisconnected));
  EXPECT_TRUE(h.library.wireGuardStartsCopy().empty());
  EXPECT_TRUE(h.library.xrayStartsCopy().empty());
  EXPECT_EQ(h.library.stops, 0);
  EXPECT_TRUE(h.lines().empty());
}

TEST_F(ControlApiTest, StartAnswersAtOnceAndTheStatusShowsIt) {
  // Holds the start inside the library, so that the stage stays "connecting" while the status is
  // read.
  h.library.queueStartOutcome({}, &gate);
  h.library.rx = 5;
  h.library.tx = 7;
  EXPECT_EQ(
      roundTrip(port,
                authorized("POST", "/v1/wireguard",
                           R"({"endpoint":"192.0.2.1:51820","nodeCode":"<de&1>","routes":["0.0.0.0/0"]})")),
      kAccepted);
  // The 202 can arrive before the start has reached the library; reading the status earlier would
  // race with it.
  gate.waitForVisitor();
  EXPECT_EQ(
      roundTrip(port, authorized("GET", "/v1/status")),
      jsonAnswerBytes(R"({"stage":"connecting","transport":"wireguard","nodeCode":"\u003cde\u00261\u003e",)"
                      R"("bytesIn":5,"bytesOut":7,"lastHandshake":0})"
                      "\n"));
  gate.open();
}

// Covers a value of the wrong type (a string for the number mtu), JSON that breaks off, and an
// absent body. A refused body must not turn the status into an error: it stays as it was before
// any start.
TEST_F(ControlApiTest, BadBodiesAreRefusedAndLeaveTheStatus) {
  const std::string badRequest = textAnswerBytes("400 Bad Request", "bad request");
  EXPECT_EQ(roundTrip(port, authorized("POST", "/v1/wireguard", R"({"mtu":"1400"})")), badRequest);
  EXPECT_EQ(roundTrip(port, authorized("POST", "/v1/xray", "[")), badRequest);
  EXPECT_EQ(roundTrip(port, authorized("POST", "/v1/xray")), badRequest);  // no body at all
  EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/status")), jsonAnswerBytes(kDisconnected));
  EXPECT_TRUE(h.library.wireGuardStartsCopy().empty());
}

// The body is read through the decoding limit and no further: what would follow is never waited for.
TEST_F(ControlApiTest, BodyIsReadThroughTheLimitAndNoFurther) {
  const std::string head =
      "POST /v1/wireguard HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\n";
  // A string that is never closed, so the decoder can't finish a value before it reaches the
  // limit.
  const std::string openValue = "{\"nodeCode\":\"" + std::string(kBodyLimit, 'x');
  TestConnection declared(port);
  // Declares 70000 bytes but sends just kBodyLimit of them. A server that waited for the rest
  // would run into the body time-out instead of answering 400.
  declared.send(head + "Content-Length: 70000\r\n\r\n" + openValue.substr(0, kBodyLimit));
  EXPECT_EQ(declared.readToEnd(), textAnswerBytes("400 Bad Request", "bad request"));

  TestConnection chunked(port);
  chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n");
  // 9c40 is 40000 in hexadecimal. Two such chunks make 80000 spaces with no value in them, and the
  // closing zero-length chunk is never sent.
  const std::string chunk = "9c40\r\n" + std::string(40000, ' ') + "\r\n";
  chunked.send(chunk);
  chunked.send(chunk);
  EXPECT_EQ(chunked.readToEnd(), textAnswerBytes("400 Bad Request", "bad request"));
  EXPECT_TRUE(h.library.wireGuardStartsCopy().empty());

  // Only the first value counts, however much follows it.
  h.library.queueStartOutcome({}, &gate);
  const std::string value = R"({"endpoint":"192.0.2.1:51820","nodeCode":"n"})";
  TestConnection trailing(port);
  trailing.send(head + "Content-Length: " + std::to_string(value.size() + 70000) + "\r\n\r\n" + value +
                std::string(70000, ' '));
  EXPECT_EQ(trailing.readToEnd(), kAccepted);
  gate.waitForVisitor();
  // The node code proves that the value at the front was decoded and used, not just accepted.
  EXPECT_EQ(h.engine->snapshot().nodeCode, "n");
  gate.open();
}

// A client that asks first sends its body only after the server has said to go on.
TEST_F(ControlApiTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  h.library.queueStartOutcome({}, &gate);
  const std::string body = R"({"endpoint":"192.0.2.1:51820","nodeCode":"asked"})";
  TestConnection asking(port);
  // Sends the head alone; the body is held back until the interim answer has come.
  asking.send("POST /v1/wireguard HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken +
              "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n");
  std::string interim;
  // read_until may take in more than the blank line it looks for, so the exact comparison also
  // shows that no final answer was sent along with the interim one.
  testing::asio::read_until(asking.socket(), testing::asio::dynamic_buffer(interim), "\r\n\r\n");
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  asking.send(body);
  EXPECT_EQ(asking.readToEnd(), kAccepted);
  gate.waitForVisitor();
  EXPECT_EQ(h.engine->snapshot().nodeCode, "asked");
  gate.open();
}

// A stop with nothing running is accepted too. The work goes on after the 202, so the test waits
// for the stage, and the status must then equal a default one, with no error left in it.
TEST_F(ControlApiTest, StopAnswersAtOnceAndEndsDisconnected) {
  EXPECT_EQ(roundTrip(port, authorized("POST", "/v1/stop", "{}")), kAccepted);
  EXPECT_EQ(h.waitForStage(stage::disconnected), Status{});
  EXPECT_TRUE(h.logged("stage=disconnected transport= node= error="));
}

TEST_F(ControlApiTest, NonHttpBytesGetABadRequest) {
  // The length is given because the text contains a zero byte, which would otherwise end it: 5
  // bytes, "hello" and two CRLFs make 14. Neither request here carries a token, so a 400 rather
  // than a 401 shows that parsing fails before the guard is asked.
  EXPECT_EQ(roundTrip(port, std::string("\x16\x03\x01\x00\x05hello\r\n\r\n", 14)),
            textAnswerBytes("400 Bad Request", "bad request"));
  EXPECT_EQ(roundTrip(port, "GET /v1/status HTTP/1.1\r\nBad Header\r\n\r\n"),
            textAnswerBytes("400 Bad Request", "bad request"));
}

// 16 clients send 40 requests each over one connection apiece, 640 in all, with even clients
// asking for the version and odd ones for the status. The requests leave out "Connection: close",
// so the connection must survive from one to the next.
TEST_F(ControlApiTest, ConcurrentKeepAliveClients) {
  constexpr int kClients = 16;
  constexpr int kRequests = 40;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // `c` is copied because the loop changes it while the threads run; the rest is shared by
    // reference and outlives them, as they are joined below.
    clients.emplace_back([&, c] {
      TestConnection connection(port);
      const std::string path = c % 2 ? "/v1/status" : "/v1/version";
      const std::string one =
          "GET " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
      for (int i = 0; i < kRequests; ++i) {
        connection.send(one);
        auto response = connection.readResponse();
        // keep_alive() is checked as well, since a 200 that closes the connection would break the
        // next request.
        if (response.result_int() == 200 && response.keep_alive()) ++ok;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(ok, kClients * kRequests);
}

// One client stops in the middle of its head and another sends nothing at all. Both are held open
// while five ordinary requests are answered in full.
TEST_F(ControlApiTest, SlowClientIsCutOffWhileOthersAreServed) {
  TestConnection slow(port);
  slow.send("GET /v1/status HTTP/1.1\r\nHost: x\r\n");
  TestConnection silent(port);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/status")), jsonAnswerBytes(kDisconnected));
  }
  // Closed by the header time-out, without an answer.
  EXPECT_EQ(slow.readToEnd(), "");
  EXPECT_EQ(silent.readToEnd(), "");
}

TEST_F(ControlApiTest, StopClosesIdleConnectionsAndTheListener) {
  TestConnection idle(port);
  // One finished exchange first, so that the connection is idle between requests when the server
  // stops, not still waiting for its first.
  idle.send("GET /v1/version HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\n\r\n");
  EXPECT_EQ(idle.readResponse().result_int(), 200);
  server->stop();
  EXPECT_EQ(idle.readToEnd(), "");
  boost::system::error_code ec;
  testing::asio::io_context io;
  testing::tcp::socket again(io);
  // `ec` takes the refusal that is expected here; without it connect would throw. `port` still
  // holds the number of the closed listener.
  again.connect(testing::tcp::endpoint(testing::asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_TRUE(ec);
}

// A status read waiting inside the tunnel library neither holds up the shutdown beyond its grace period
// nor keeps its connection open.
TEST_F(ControlApiTest, StopDoesNotWaitForeverForARequestInFlight) {
  testing::Gate counters;
  // Counters are read while a start is connecting, so a start is held first to make the status
  // read reach the second gate.
  h.library.queueStartOutcome({}, &gate);
  EXPECT_EQ(roundTrip(port, authorized("POST", "/v1/wireguard", R"({"endpoint":"192.0.2.1:51820"})")),
            kAccepted);
  gate.waitForVisitor();
  // Set once the start is held, and before the request that is to be caught by it.
  h.library.countersGate = &counters;
  TestConnection stuck(port);
  stuck.send("GET /v1/status HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\n\r\n");
  counters.waitForVisitor();
  // Returns after the one-second grace period even though the status read is still blocked, and
  // the client sees its connection close without an answer.
  server->stop();
  EXPECT_EQ(stuck.readToEnd(), "");
  // Order matters: the read must be released before the server is reset, or the join below would
  // never end. The reset can't be left to the fixture either, because `counters` is local to this
  // test and would be gone while the read might still use it.
  h.library.countersGate = nullptr;
  counters.open();
  gate.open();
  server.reset();  // joins the status read that was left behind
}

// A field of 65534 bytes or more once made the header parser throw, which ended the process.
TEST_F(ControlApiTest, OversizeHeadersAnswer431AndTheServiceKeepsServing) {
  // 200 small fields of 52 to 54 bytes add up to 10690, so it is their sum that goes over the
  // limit, not one of them.
  std::string manyFields;
  for (int i = 0; i < 200; ++i)
    manyFields += "X-Fill-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
  // The limit covers the whole head: a long value, a long name, many fields or a long target all
  // reach it. No request here has a token, so the 431 comes before the guard.
  const std::vector<std::string> oversize = {
      request("GET", "/v1/status", "X-Long: " + std::string(70000, 'a') + "\r\n"),
      request("GET", "/v1/status", std::string(65534, 'N') + ": x\r\n"),
      request("GET", "/v1/status", manyFields),
      request("GET", "/v1/status?" + std::string(9000, 'q')),
  };
  for (const auto& bytes : oversize) {
    SCOPED_TRACE(bytes.substr(0, 40));
    EXPECT_EQ(roundTrip(port, bytes),
              textAnswerBytes("431 Request Header Fields Too Large", "request header fields too large"));
  }
  // A large head that stays within the limit is served.
  EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/status")
                                .insert(std::string("GET /v1/status HTTP/1.1\r\n").size(),
                                        "X-Pad: " + std::string(6000, 'p') + "\r\n")),
            jsonAnswerBytes(kDisconnected));
}

TEST_F(ControlApiTest, AnExceptionInASessionClosesOnlyThatConnection) {
  h.library.queueStartOutcome({}, &gate);  // the counters are read while a start is connecting
  EXPECT_EQ(roundTrip(port, authorized("POST", "/v1/wireguard", R"({"endpoint":"192.0.2.1:51820"})")),
            kAccepted);
  gate.waitForVisitor();
  // Makes the next status read throw inside its session. The client gets no answer at all, the
  // error goes to the log, and a later request on a new connection works again.
  h.library.countersThrow = true;
  EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/status")), "");
  EXPECT_TRUE(loggedSomething("counters out of order"));
  h.library.countersThrow = false;
  // The first 15 characters are the status line; the body doesn't matter here, as the held start
  // is still connecting.
  EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/status")).substr(0, 15), "HTTP/1.1 200 OK");
  gate.open();
}

TEST_F(ControlApiTest, UnfinishedBodyIsCutOff) {
  TestConnection unfinished(port);
  // Announces 40 bytes and sends 12. The body time-out of 300 ms must end the wait, well within
  // the five seconds allowed below, and the fragment must start nothing.
  unfinished.send("POST /v1/wireguard HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken +
                  "\r\nContent-Length: 40\r\n\r\n{\"nodeCode\":");
  EXPECT_TRUE(unfinished.closedWithin(5s));
  EXPECT_EQ(roundTrip(port, authorized("GET", "/v1/status")), jsonAnswerBytes(kDisconnected));
  EXPECT_TRUE(h.library.wireGuardStartsCopy().empty());
}

// Fills a server that takes three connections with one busy and two silent ones, then lets a
// fourth arrive. The longest-waiting silent one must go; the busy one is older still but is spared
// because its request is being handled.
TEST_F(ControlApiTest, AtTheConnectionLimitTheLongestWaitingConnectionMakesRoom) {
  ControlOptions options = shortLimits();
  options.headerTimeout = 30s;  // only the limit may close anything here
  options.maxConnections = 3;
  // The held status read blocks a thread, so there must be others to serve the remaining
  // connections.
  options.threads = 4;
  // Must come before any connection is made, because it changes `port`.
  start(options);
  const std::string version =
      "GET /v1/version HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
  auto exchange = [&](TestConnection& connection) {
    connection.send(version);
    return connection.readResponse().result_int();
  };

  // The oldest connection is busy: a status read waits inside the tunnel library, held by a start.
  h.library.queueStartOutcome({}, &gate);
  EXPECT_EQ(roundTrip(port, authorized("POST", "/v1/wireguard", R"({"endpoint":"192.0.2.1:51820"})")),
            kAccepted);
  gate.waitForVisitor();
  testing::Gate counters;
  h.library.countersGate = &counters;
  TestConnection busy(port);
  busy.send("GET /v1/status HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\n\r\n");
  counters.waitForVisitor();
  // Two that send nothing, one after the other.
  TestConnection older(port);
  // Besides checking that it stays open, this puts 50 ms between the two, so that `older` has
  // clearly waited longer.
  EXPECT_FALSE(older.closedWithin(50ms));
  TestConnection newer(port);

  TestConnection arriving(port);
  // The fourth connection is served, which needs `older` to be closed; `newer` stays open and can
  // still make a request.
  EXPECT_EQ(exchange(arriving), 200);
  EXPECT_TRUE(older.closedWithin(5s));
  EXPECT_FALSE(newer.closedWithin(100ms));
  EXPECT_EQ(exchange(newer), 200);

  h.library.countersGate = nullptr;
  counters.open();
  // The busy connection was kept all along and gets its answer once the read is released.
  EXPECT_EQ(busy.readResponse().result_int(), 200);
  gate.open();
}

TEST(ControlListener, PortTakenFailsBeforeServing) {
  testing::EngineHarness h;
  ControlOptions options;
  options.port = 0;
  auto first = startControl(*h.engine, kToken, h.log, options);
  ASSERT_TRUE(first);
  // `first` stays alive to the end of the test, so the port the system gave it is certainly taken
  // when the second server asks for it. The failure comes back as an error from startControl, with
  // the address and the system's reason in its text.
  options.port = (*first)->port();
  auto second = startControl(*h.engine, kToken, h.log, options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(),
            "listen tcp 127.0.0.1:" + std::to_string(options.port) + ": bind: Address already in use");
}

}  // namespace
}  // namespace velmo::cmd
