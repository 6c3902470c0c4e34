// Sessions over Beast's test stream, failing each of their reads and writes in turn.
#include "service/cmd/control_server_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <cstdint>

#include "service/cmd/request_decoding.hpp"
#include "service/cmd/tests/engine_harness.hpp"

namespace velmo::cmd {
namespace {

namespace asio = boost::asio;
namespace test = boost::beast::test;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kAuthorization = "Authorization: Bearer " + kToken + "\r\n";

// Beast's test stream, with one read or write made to fail: the one numbered `failAt`, counting both
// from 0. Only that one fails, so a session that went on after a failure would be seen going on.
// The test stream has no time-outs; the session's are exercised over TCP.
class FailingStream : public test::stream {
 public:
  FailingStream(asio::io_context& io, size_t failAt) : test::stream(io), _failAt(failAt) {}

  void expires_after(std::chrono::steady_clock::duration) {}

  template <typename Buffers, typename Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (_operations++ == _failAt) return fail(std::forward<Handler>(handler));
    test::stream::async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <typename Buffers, typename Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (_operations++ == _failAt) return fail(std::forward<Handler>(handler));
    test::stream::async_write_some(buffers, std::forward<Handler>(handler));
  }

  [[nodiscard]] size_t operations() const { return _operations; }

 private:
  template <typename Handler>
  void fail(Handler&& handler) {
    auto executor = asio::get_associated_executor(handler, get_executor());
    asio::post(executor, boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                          make_error_code(test::error::test_failure), 0));
  }

  size_t _failAt;
  size_t _operations = 0;
};

class TestHooks final : public SessionHooks {
 public:
  explicit TestHooks(ControlApi& api) : _api(api) {}
  bool enter(SessionPhase phase) override {
    if (phase == SessionPhase::handling && stopWhileHandling) stopping = true;
    return !stopping;
  }
  std::variant<Answer, Route> admit(const RequestHead& head) override { return _api.admit(head); }
  asio::awaitable<Answer> answer(Route route, std::string body) override {
    co_return _api.handle(route, body);
  }

  bool stopping = false;
  bool stopWhileHandling = false;

 private:
  ControlApi& _api;
};

struct Exchange {
  std::string name;
  std::string input;     // everything the client sends before it closes its side
  std::string expected;  // everything the session writes when nothing fails
  size_t readSize = 0;   // bytes per read, 0 for as many as there are
};

std::string versionAnswer(bool keepAlive) {
  return std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 21\r\n") +
         (keepAlive ? "" : "Connection: close\r\n") + "\r\n{\"version\":\"0.1.12\"}\n";
}

std::string textAnswer(std::string_view statusLine, std::string_view word, bool keepAlive = false) {
  return "HTTP/1.1 " + std::string(statusLine) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: "
         "nosniff\r\nContent-Length: " +
         std::to_string(word.size() + 1) + "\r\n" + (keepAlive ? "" : "Connection: close\r\n") + "\r\n" +
         std::string(word) + "\n";
}

const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
const std::string kAcceptedKeepAlive = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n";
const std::string kAcceptedClose = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string post(std::string_view path, std::string_view extra, std::string_view body) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + kAuthorization + std::string(extra) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

const std::string kVersion = "GET /v1/version HTTP/1.1\r\nHost: x\r\n" + kAuthorization + "\r\n";
const std::string kStart = R"({"endpoint":"192.0.2.1:51820","nodeCode":"n"})";

std::vector<Exchange> exchanges() {
  return {
      {"keep-alive", kVersion + kVersion, versionAnswer(true) + versionAnswer(true)},
      {"keep-alive, a byte per read", kVersion + kVersion, versionAnswer(true) + versionAnswer(true), 1},
      {"expect 100-continue", post("/v1/wireguard", "Expect: 100-continue\r\n", kStart) + kVersion,
       kContinue + kAcceptedKeepAlive + versionAnswer(true)},
      {"expect 100-continue, chunked body, 9 bytes per read",
       "POST /v1/stop HTTP/1.1\r\nHost: x\r\n" + kAuthorization +
           "Expect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       kContinue + kAcceptedKeepAlive, 9},
      {"refused before its body",
       "POST /v1/stop HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
       "Content-Length: 2\r\n\r\n{}" +
           kVersion,
       textAnswer("401 Unauthorized", "unauthorized")},
      {"body beyond the limit", post("/v1/wireguard", "", kStart + std::string(kBodyLimit, ' ')) + kVersion,
       kAcceptedClose},
      {"bad body", post("/v1/xray", "", "[") + kVersion,
       textAnswer("400 Bad Request", "bad request", true) + versionAnswer(true)},
      {"not HTTP", "\x16\x03\x01\x00\x05hello\r\n\r\n", textAnswer("400 Bad Request", "bad request")},
      {"head too large", "GET /v1/status HTTP/1.1\r\nX: " + std::string(kHeaderLimit, 'x') + "\r\n\r\n",
       textAnswer("431 Request Header Fields Too Large", "request header fields too large")},
      {"head cut short", "GET /v1/version HTTP/1.1\r\nHost:", ""},
  };
}

struct Outcome {
  std::string output;
  bool failed = false;  // the operation meant to fail was reached
  size_t operations = 0;
};

// Runs one session to its end; the session must neither throw nor wait for anything after the input.
Outcome runSession(TestHooks& hooks, const Exchange& exchange, size_t failAt = SIZE_MAX) {
  asio::io_context io;
  FailingStream stream(io, failAt);
  test::stream client(io);
  stream.connect(client);
  if (exchange.readSize) stream.read_size(exchange.readSize);
  stream.append(exchange.input);
  stream.close_remote();
  Session session(stream, hooks, SessionLimits{std::chrono::seconds(5), std::chrono::seconds(5)});
  bool ended = false;
  std::exception_ptr thrown;
  asio::co_spawn(io, session.run(), [&](std::exception_ptr e) {
    ended = true;
    thrown = e;
  });
  io.run();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(thrown);
  return Outcome{std::string(client.str()), stream.operations() > failAt, stream.operations()};
}

TEST(ControlSession, EveryReadAndWriteCanFail) {
  for (const auto& exchange : exchanges()) {
    SCOPED_TRACE(exchange.name);
    for (size_t failAt = 0;; ++failAt) {
      testing::EngineHarness h;
      ControlApi api(*h.engine, kToken);
      TestHooks hooks(api);
      const auto outcome = runSession(hooks, exchange, failAt);
      if (!outcome.failed) {
        EXPECT_EQ(outcome.output, exchange.expected);
        break;
      }
      // What was written before the failure is whole answers, in order, and nothing comes after it.
      ASSERT_EQ(outcome.output, exchange.expected.substr(0, outcome.output.size()))
          << "failing operation " << failAt;
    }
  }
}

// Each read may take what a buffer holds, not the 512 bytes a buffer that was never full starts with.
TEST(ControlSession, ABodyIsReadInBufferSizedPieces) {
  testing::EngineHarness h;
  ControlApi api(*h.engine, kToken);
  TestHooks hooks(api);
  const std::string body = kStart + std::string(kBodyLimit - kStart.size(), ' ');
  const auto outcome = runSession(hooks, Exchange{"", post("/v1/wireguard", "", body), ""});
  EXPECT_EQ(outcome.output, kAcceptedKeepAlive);
  // The head, the body, the end of the input and the answer.
  EXPECT_LE(outcome.operations, 3 + kBodyLimit / kReadBufferLimit);
}

TEST(ControlSession, AStoppingServerEndsIdleSessionsAndClosesAfterTheAnswerInFlight) {
  testing::EngineHarness h;
  ControlApi api(*h.engine, kToken);
  TestHooks hooks(api);
  hooks.stopping = true;
  EXPECT_EQ(runSession(hooks, Exchange{"", kVersion, ""}).output, "");
  hooks.stopping = false;
  hooks.stopWhileHandling = true;
  EXPECT_EQ(runSession(hooks, Exchange{"", kVersion + kVersion, ""}).output, versionAnswer(false));
}

}  // namespace
}  // namespace velmo::cmd
