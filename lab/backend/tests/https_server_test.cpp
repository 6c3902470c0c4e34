// The server in process on port 0, spoken to over TLS verified against the lab CA.
#include "lab/backend/https_server.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "lab/backend/tests/https_test_client.hpp"
#include "lab/backend/tests/lab_fixture.hpp"

namespace velmo::lab {
namespace {

using testing::admin;
using testing::adminLine;
using testing::HttpsCall;
using testing::httpsRequest;

// Each test gets its own state directory, TLS identity and running server. SetUp creates the
// server and hands run() to a second thread, so the test body can act as a client while the server
// works.
class HttpsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The identity has to exist before the server is created, because the config takes its file
    // paths. It also puts ca.pem into the directory, which request() later loads to verify the
    // server.
    auto tls = ensureTlsIdentity(dir.path(), {});
    ASSERT_TRUE(tls) << tls.error().text();
    // Three listeners with port 0 let the system pick free ports, so test runs don't collide over
    // fixed numbers.
    ServerConfig config{
        dir.path(), {{"127.0.0.1", 0}, {"127.0.0.1", 0}, {"127.0.0.1", 0}}, *tls, systemSeconds, false};
    auto server = HttpsServer::create(config);
    ASSERT_TRUE(server) << server.error().text();
    _server = std::move(*server);
    // The ports are read before run() starts, so create() must already have settled the real
    // numbers.
    ports = _server->ports();
    _thread = std::thread([this] { _server->run(); });
  }

  // This also runs when an ASSERT in SetUp failed, hence the checks for a null server and a thread
  // that was not started. stop() comes before join(), which would otherwise wait on a run() that
  // nobody ended.
  void TearDown() override {
    if (_server) _server->stop();
    if (_thread.joinable()) _thread.join();
  }

  // Takes the index of a listener, not a port number; at() throws for an index outside the three.
  Result<testing::HttpsReply> request(size_t listener, HttpsCall call) {
    return httpsRequest(ports.at(listener), dir.path() / "ca.pem", call);
  }

  // Signs in through the first listener; answers the access token.
  std::string signIn(const std::string& email) {
    // The code is issued through the admin command on the same state directory the running server
    // uses, then exchanged for a token over HTTPS.
    std::string code = adminLine(dir.path(), {"issue-code", "--email", email});
    auto login = request(0, {"POST", "/v1/auth/key", R"({"accessKey":")" + code + "\"}"});
    // EXPECT is used because ASSERT returns without a value and would not compile in a function
    // that returns a string. On failure the caller gets an empty token.
    EXPECT_TRUE(login && login->status == 200);
    return login ? Json::parse(login->body).value("accessToken", "") : "";
  }

  testing::TemporaryDirectory dir;
  std::vector<uint16_t> ports;

 private:
  std::unique_ptr<HttpsServer> _server;
  std::thread _thread;
};

TEST_F(HttpsServerTest, ServesOneStateOnEveryListenerWithACertificateTheLabCaSigned) {
  // Stops the test here on a wrong count, since the lines below index the vector directly.
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_NE(ports[1], ports[2]);
  // The token comes from the first listener and is then used on all three, so a listener with
  // separate state would reject it or not know the email.
  std::string access = signIn("ann@example.com");
  for (size_t listener = 0; listener < 3; ++listener) {
    auto me = request(listener, {"GET", "/v1/auth/me", "", "", "Bearer " + access});
    ASSERT_TRUE(me) << me.error().text();
    EXPECT_EQ(me->status, 200);
    EXPECT_EQ(Json::parse(me->body)["email"], "ann@example.com");
  }
  auto probe = request(1, {"GET", "/v1/probe?t=123"});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->contentType, "application/octet-stream");
  EXPECT_EQ(probe->body.size(), static_cast<size_t>(defaultProbeBytes));
}

TEST_F(HttpsServerTest, ACertificateFromAnotherCaIsRefused) {
  testing::TemporaryDirectory other;
  ASSERT_TRUE(ensureTlsIdentity(other.path(), {}));
  // Both CAs carry the same subject name but have different keys. The right port with the wrong
  // ca.pem therefore fails in verification, and no reply comes back.
  auto refused = httpsRequest(ports[0], other.path() / "ca.pem", {"GET", "/v1/ip"});
  EXPECT_FALSE(refused);
}

TEST_F(HttpsServerTest, ListenersSwitchToUnavailableAndUnreachableAndBack) {
  std::string port = std::to_string(ports[0]);
  // The mode is changed through the state directory while the server runs, and the next request
  // has to see it without a restart.
  ASSERT_EQ(admin(dir.path(), {"endpoint", "--port", port, "--mode", "unavailable"}).status, 0);
  auto unavailable = request(0, {"GET", "/v1/ip", "", "ru"});
  ASSERT_TRUE(unavailable) << unavailable.error().text();
  EXPECT_EQ(unavailable->status, 503);
  EXPECT_EQ(Json::parse(unavailable->body)["error"], "service_unavailable");
  EXPECT_EQ(Json::parse(unavailable->body)["message"], "Сервис временно недоступен. Попробуйте позже.");
  EXPECT_EQ(request(1, {"GET", "/v1/ip"})->status, 200) << "other listeners are not affected";
  // Hits are printed as method, path and count separated by tabs. Only one request has reached
  // this port so far, the one answered with 503.
  EXPECT_EQ(admin(dir.path(), {"hits", "--port", port}).out, "GET\t/v1/ip\t1\n") << "a 503 answer counts";
  // Hits are kept per port: the third listener has had no request yet, so its output is empty.
  EXPECT_EQ(admin(dir.path(), {"hits", "--port", std::to_string(ports[2])}).out, "");

  ASSERT_EQ(admin(dir.path(), {"endpoint", "--port", port, "--mode", "unreachable"}).status, 0);
  auto unreachable = request(0, {"GET", "/v1/ip"});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().is(ErrorKind::networkOperation)) << unreachable.error().text();
  EXPECT_EQ(request(2, {"GET", "/v1/ip"})->status, 200);

  ASSERT_EQ(admin(dir.path(), {"endpoint", "--port", port, "--mode", "silent"}).status, 0);
  // The short limit of 300 ms keeps the test from waiting out the default of ten seconds for an
  // answer that must not come.
  auto silent =
      httpsRequest(ports[0], dir.path() / "ca.pem", {"GET", "/v1/ip"}, std::chrono::milliseconds(300));
  EXPECT_FALSE(silent) << "a silent listener never answers";
  ASSERT_EQ(admin(dir.path(), {"endpoint", "--port", port, "--mode", "silent-tls"}).status, 0);
  auto silentTls =
      httpsRequest(ports[0], dir.path() / "ca.pem", {"GET", "/v1/ip"}, std::chrono::milliseconds(300));
  EXPECT_FALSE(silentTls) << "nor does one that completes the handshake first";

  ASSERT_EQ(admin(dir.path(), {"endpoint", "--port", port, "--mode", "normal"}).status, 0);
  auto back = request(0, {"GET", "/v1/ip"});
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->status, 200);
  // The count is 2: the 503 answer and the request just made. The attempts in the unreachable,
  // silent and silent-tls modes added nothing.
  EXPECT_EQ(admin(dir.path(), {"hits", "--port", port}).out, "GET\t/v1/ip\t2\n")
      << "a connection reset before reading a request does not count";
  ASSERT_EQ(admin(dir.path(), {"hits", "--port", port, "--reset"}).status, 0);
  EXPECT_EQ(admin(dir.path(), {"hits", "--port", port}).out, "");
}

TEST_F(HttpsServerTest, FixedAnswersReplaceTheApiForOnePathOrAll) {
  std::string port = std::to_string(ports[0]);
  ASSERT_EQ(admin(dir.path(), {"answer", "--port", port, "--path", "/v1/auth/refresh", "--status", "403",
                               "--body", R"({"error":"refused","message":"No."})"})
                .status,
            0);
  // Without --path the answer covers the whole listener, and without --body it is empty. The first
  // listener keeps its own setting for a single path.
  ASSERT_EQ(admin(dir.path(), {"answer", "--port", std::to_string(ports[1]), "--status", "502"}).status, 0);

  auto refused = request(0, {"POST", "/v1/auth/refresh", R"({"refreshToken":"x"})"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, R"({"error":"refused","message":"No."})");
  EXPECT_EQ(request(0, {"GET", "/v1/ip"})->status, 200) << "other paths of the listener are untouched";
  // The query string does not keep the fixed answer from applying.
  auto empty = request(1, {"GET", "/v1/ip?x=1"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 502);
  EXPECT_EQ(empty->body, "");

  // Clearing brings the real API back on this listener, again without a restart.
  ASSERT_EQ(admin(dir.path(), {"answer", "--port", std::to_string(ports[1]), "--clear"}).status, 0);
  EXPECT_EQ(request(1, {"GET", "/v1/ip"})->status, 200);
  // 42 is not a three-digit HTTP status, so the command must fail with exit status 1.
  EXPECT_EQ(admin(dir.path(), {"answer", "--port", port, "--status", "42"}).status, 1);
}

TEST_F(HttpsServerTest, OversizedAndBrokenRequestsGetErrorAnswersAndTheServerGoesOn) {
  std::string access = signIn("ann@example.com");
  // The body is 2,097,152 bytes. The client sends all of it before it reads and gives up on a
  // write error, so the 413 is seen only if the server does not reset the connection during the
  // upload.
  auto huge = request(
      0, {"POST", "/v1/support/reports", std::string(2 * 1024 * 1024, 'x'), "ru", "Bearer " + access});
  ASSERT_TRUE(huge) << huge.error().text();
  EXPECT_EQ(huge->status, 413);
  EXPECT_EQ(Json::parse(huge->body)["error"], "body_too_large");
  EXPECT_EQ(Json::parse(huge->body)["message"], "Запрос слишком большой.");

  HttpsCall bigHeader{"GET", "/v1/ip"};
  // One header of 20,480 bytes, to go over the header limit while the body stays empty.
  bigHeader.extraHeaders.push_back({"x-filler", std::string(20 * 1024, 'a')});
  auto headerAnswer = request(0, bigHeader);
  ASSERT_TRUE(headerAnswer) << headerAnswer.error().text();
  EXPECT_EQ(headerAnswer->status, 431);

  // Sent raw because the normal client can only build well-formed requests.
  auto garbage = testing::httpsRaw(ports[0], dir.path() / "ca.pem", "NOT HTTP AT ALL\r\n\r\n");
  ASSERT_TRUE(garbage);
  EXPECT_TRUE(garbage->starts_with("HTTP/1.1 400")) << garbage->substr(0, 40);

  // The JSON is cut off after the colon. The valid token rules out a missing sign-in as the cause
  // of the 400.
  auto badJson = request(0, {"POST", "/v1/devices", "{\"name\":", "uk", "Bearer " + access});
  ASSERT_TRUE(badJson);
  EXPECT_EQ(badJson->status, 400);
  EXPECT_EQ(Json::parse(badJson->body)["message"], "Запит не є коректним JSON.");

  // After four bad requests the same server still answers, and the token from the start still
  // works.
  EXPECT_EQ(request(0, {"GET", "/v1/auth/me", "", "", "Bearer " + access})->status, 200);
}

}  // namespace
}  // namespace velmo::lab

namespace velmo::lab {
namespace {

TEST(HttpsServerStart, ForgetsWhatAnEarlierListenerOnTheSamePortWasSetTo) {
  testing::TemporaryDirectory dir;
  auto tls = ensureTlsIdentity(dir.path(), {});
  ASSERT_TRUE(tls);
  uint16_t port = 0;
  {
    // This server is never run; it only obtains a free port number. The end of the block destroys
    // it, so that the port can be bound again below.
    auto first = HttpsServer::create({dir.path(), {{"127.0.0.1", 0}}, *tls, systemSeconds, false});
    ASSERT_TRUE(first) << first.error().text();
    port = (*first)->ports()[0];
  }
  // Both settings are stored for the port while no server holds it. If either outlived the next
  // create(), the request below would fail or return 500 instead of 200.
  ASSERT_EQ(admin(dir.path(), {"endpoint", "--port", std::to_string(port), "--mode", "unreachable"}).status,
            0);
  ASSERT_EQ(admin(dir.path(), {"answer", "--port", std::to_string(port), "--status", "500"}).status, 0);

  auto again = HttpsServer::create({dir.path(), {{"127.0.0.1", port}}, *tls, systemSeconds, false});
  ASSERT_TRUE(again) << again.error().text();
  std::thread serving([&] { (*again)->run(); });
  // The answer is only checked after stop and join: a failed ASSERT returns at once, and
  // destroying a thread that is still joinable ends the process.
  auto answer = httpsRequest(port, dir.path() / "ca.pem", {"GET", "/v1/ip"});
  (*again)->stop();
  serving.join();
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 200);
}

}  // namespace
}  // namespace velmo::lab
