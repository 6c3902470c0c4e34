// The velmo-lab-backend program as the client's tests use it: a child process on port 0, changed by
// admin commands from outside while it runs, and restarted on the same state.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "lab/backend/backend_api.hpp"
#include "lab/backend/store.hpp"
#include "lab/backend/tests/https_test_client.hpp"
#include "lab/backend/tests/lab_fixture.hpp"
#include "tests/support/child_process.hpp"

namespace velmo::lab {
namespace {

using testing::admin;
using testing::adminLine;
using testing::httpsRequest;

// Each instance owns one child process. The order of use is construct, waitReady for the ports,
// send requests, and terminate where the exit status or a finished log matters.
class ServerProcess {
 public:
  // Standard error goes to `log` when given.
  explicit ServerProcess(std::vector<std::string> args, const std::filesystem::path& log = "/dev/null")
      : _process(withProgram(std::move(args), log)) {}

  // The ports of the "listening" lines, once "ready" arrived; empty when the process ended or took
  // longer than the limit.
  std::vector<uint16_t> waitReady() {
    // The output is parsed only after "ready" arrived, so the listening lines printed before it
    // are complete. The empty result makes the callers' size check stop the test before ports[0]
    // is read.
    if (!_process.waitForOutput("ready\n", std::chrono::seconds(30))) return {};
    static const std::regex listening(R"(listening https://127\.0\.0\.1:(\d+))");
    const std::string& text = _process.output();
    std::vector<uint16_t> ports;
    // Matches come in the order printed, so ports[i] belongs to the i-th listening line: ports
    // 40001 and then 40002 in the output give {40001, 40002}.
    for (std::sregex_iterator it(text.begin(), text.end(), listening), end; it != end; ++it) {
      ports.push_back(static_cast<uint16_t>(std::stoi((*it)[1])));
    }
    return ports;
  }

  // Sends SIGTERM and answers the exit status.
  int terminate() {
    // The signal reaches the server itself because the shell has replaced itself by exec; with a
    // shell left in between, the signal and the status would be the shell's.
    _process.signal(SIGTERM);
    return _process.wait();
  }

 private:
  // The shell only points standard error at the log and then becomes the server.
  static std::vector<std::string> withProgram(std::vector<std::string> args,
                                              const std::filesystem::path& log) {
    // After -c and its script, sh takes the next argument as $0 and the rest as $@. The log path
    // therefore arrives as $0, and the program with its arguments as $@. Passing them as
    // arguments, quoted in the script, keeps paths with spaces whole and needs no escaping.
    std::vector<std::string> argv{"sh", "-c", "exec \"$@\" 2>\"$0\"", log.string(), VELMO_LAB_BACKEND_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  test_support::ChildProcess _process;
};

// A file that is missing or empty gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LabBackendProgram, KeepsAccountsAndItsCaAcrossARestart) {
  testing::TemporaryDirectory dir;
  std::string state = dir.path().string();
  std::string refreshToken;
  std::string ca;
  {
    // Port 0 lets the system pick a free port for each --listen, so runs don't collide and the
    // test must learn the numbers from waitReady.
    ServerProcess server(
        {"serve", "--init", "--state", state, "--listen", "127.0.0.1:0", "--listen", "127.0.0.1:0"});
    auto ports = server.waitReady();
    ASSERT_EQ(ports.size(), 2u);
    // Kept in memory, because the restarted server works on the same folder and the comparison
    // needs the content from before.
    ca = readFile(dir.path() / "ca.pem");
    std::string code = adminLine(dir.path(), {"issue-code", "--email", "ann@example.com"});
    // Logging in through the second port shows that the second --listen is served as well.
    auto login = httpsRequest(ports[1], dir.path() / "ca.pem",
                              {"POST", "/v1/auth/key", "{\"accessKey\":\"" + code + "\"}"});
    ASSERT_TRUE(login) << login.error().text();
    ASSERT_EQ(login->status, 200) << login->body;
    refreshToken = Json::parse(login->body)["refreshToken"];
    // The first process has exited before the second one opens the state, so what survives must
    // have been stored on disk.
    EXPECT_EQ(server.terminate(), 0);
  }
  // Started without --init, so it has to find the state that the first run made.
  ServerProcess again({"serve", "--state", state, "--listen", "127.0.0.1:0"});
  auto ports = again.waitReady();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(readFile(dir.path() / "ca.pem"), ca) << "clients that trust the CA keep trusting it";
  // The refresh token was issued by the first process, so a 200 here means that the session
  // outlived it.
  auto renewed = httpsRequest(ports[0], dir.path() / "ca.pem",
                              {"POST", "/v1/auth/refresh", "{\"refreshToken\":\"" + refreshToken + "\"}"});
  ASSERT_TRUE(renewed) << renewed.error().text();
  EXPECT_EQ(renewed->status, 200);
  EXPECT_NE(admin(dir.path(), {"accounts"}).out.find("ann@example.com\tactive"), std::string::npos);
}

TEST(LabBackendProgram, ProcessesSharingAStateShareAccountsAndOneCa) {
  testing::TemporaryDirectory dir;
  std::string state = dir.path().string();
  ServerProcess primary({"serve", "--init", "--state", state, "--listen", "127.0.0.1:0", "--quiet"});
  // Started before the primary is known to be ready, so either process may be the one that makes
  // the state, and both must still come up on it.
  ServerProcess mirror({"serve", "--init", "--state", state, "--listen", "127.0.0.1:0", "--quiet"});
  auto primaryPorts = primary.waitReady();
  auto mirrorPorts = mirror.waitReady();
  ASSERT_EQ(primaryPorts.size(), 1u);
  ASSERT_EQ(mirrorPorts.size(), 1u);
  auto ca = dir.path() / "ca.pem";
  std::string code = adminLine(dir.path(), {"issue-code", "--email", "ann@example.com"});
  auto login =
      httpsRequest(primaryPorts[0], ca, {"POST", "/v1/auth/key", "{\"accessKey\":\"" + code + "\"}"});
  ASSERT_TRUE(login) << login.error().text();
  std::string access = Json::parse(login->body)["accessToken"];

  ASSERT_EQ(
      admin(dir.path(), {"endpoint", "--port", std::to_string(primaryPorts[0]), "--mode", "unreachable"})
          .status,
      0);
  // The mode set by the admin command takes effect in the running primary: the request gets no
  // answer at all, not an error status.
  EXPECT_FALSE(httpsRequest(primaryPorts[0], ca, {"GET", "/v1/ip"}));
  auto me = httpsRequest(mirrorPorts[0], ca, {"GET", "/v1/auth/me", "", "", "Bearer " + access});
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(me->status, 200) << "the mirror process knows the session made through the primary";
}

TEST(LabBackendProgram, TakesLifetimesAndNodesFromItsCommandLine) {
  testing::TemporaryDirectory dir;
  auto nodes = dir.path() / "nodes.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the server is started on it.
  std::ofstream(nodes) << Json{{"nodes", Json::array({testing::sampleNode("de-fra1")})}}.dump();
  ServerProcess server({"serve", "--init", "--state", dir.path().string(), "--listen", "127.0.0.1:0",
                        "--access-ttl", "0", "--probe-bytes", "70000", "--nodes", nodes.string(), "--quiet"});
  auto ports = server.waitReady();
  ASSERT_EQ(ports.size(), 1u);
  auto ca = dir.path() / "ca.pem";
  std::string code = adminLine(dir.path(), {"issue-code", "--email", "ann@example.com"});
  auto login = httpsRequest(ports[0], ca, {"POST", "/v1/auth/key", "{\"accessKey\":\"" + code + "\"}"});
  ASSERT_TRUE(login && login->status == 200);
  auto me = httpsRequest(
      ports[0], ca,
      {"GET", "/v1/auth/me", "", "", "Bearer " + Json::parse(login->body)["accessToken"].get<std::string>()});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 401) << "an access lifetime of 0 expires every access token at once";
  EXPECT_EQ(httpsRequest(ports[0], ca, {"GET", "/v1/probe?t=1"})->body.size(), 70000u);
  // This admin command isn't passed --nodes, yet it lists the node that serve was given.
  EXPECT_NE(admin(dir.path(), {"nodes"}).out.find("de-fra1\tFrankfurt"), std::string::npos);
}

TEST(LabBackendProgram, ReportsUsageErrorsAndFailures) {
  testing::TemporaryDirectory dir;
  // The state must exist first: a folder without one also gives status 1, which would hide the
  // reasons checked below.
  ASSERT_EQ(admin(dir.path(), {"init"}).status, 0);
  EXPECT_EQ(admin(dir.path(), {"issue-code", "--colour", "red"}).status, 2);
  EXPECT_EQ(admin(dir.path(), {"issue-code"}).status, 1) << "no --email";
  EXPECT_EQ(admin(dir.path(), {"endpoint", "--port", "1", "--mode", "sideways"}).status, 2) << "a bad --mode";
  EXPECT_EQ(admin(dir.path(), {"endpoint", "--port", "x", "--mode", "normal"}).status, 2);
  EXPECT_EQ(admin(dir.path(), {"delete-device", "--id", "missing"}).status, 1);
  // From here the command line runs inside the test process, with string streams in place of
  // standard output and error.
  std::ostringstream out, err;
  EXPECT_EQ(runCommandLine({"fly"}, out, err), 2);
  EXPECT_EQ(runCommandLine({"serve", "--state", dir.path().string()}, out, err), 2) << "no --listen";
  EXPECT_EQ(runCommandLine({"serve", "--listen", "127.0.0.1:0"}, out, err), 2) << "no --state";
  EXPECT_EQ(runCommandLine({"init"}, out, err), 2) << "no --state";
  // Here --listen is present but names a host instead of a numeric address; that gives 1, while
  // leaving the option out gives 2.
  EXPECT_EQ(runCommandLine({"serve", "--state", dir.path().string(), "--listen", "localhost:0"}, out, err),
            1);
}

TEST(LabBackendProgram, HelpGoesToStandardOutput) {
  // Only the first element spells out its type; it fixes the element type of the list for the bare
  // braces after it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"-h"},
                                               {"serve", "--help"},
                                               {"init", "--help"},
                                               {"endpoint", "--help"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(runCommandLine(args, out, err), 0) << args[0];
    // rfind with position 0 tests for a prefix. A leading option stands for serve, so {"-h"}
    // expects "usage: velmo-lab-backend serve" and {"init", "--help"} expects "usage:
    // velmo-lab-backend init".
    EXPECT_EQ(
        out.str().rfind("usage: velmo-lab-backend " + (args[0].starts_with('-') ? "serve" : args[0]), 0), 0u)
        << out.str();
    EXPECT_EQ(err.str(), "");
  }
  std::ostringstream out, err;
  // No arguments at all is a usage error, so the usage text goes to standard error instead.
  EXPECT_EQ(runCommandLine({}, out, err), 2);
  EXPECT_NE(err.str().find("usage:"), std::string::npos);
}

// A mistyped --state makes nothing: only init and serve --init create a state.
TEST(LabBackendProgram, AFolderWithoutAStateIsRefused) {
  testing::TemporaryDirectory dir;
  const auto typo = dir.path() / "typo";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"accounts"}, {"issue-code", "--email", "ann@example.com"}}) {
    auto result = admin(typo, args);
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_NE(result.err.find("holds no lab state (make one with init or serve --init)"), std::string::npos)
        << result.err;
  }
  std::ostringstream out, err;
  EXPECT_EQ(runCommandLine({"serve", "--state", typo.string(), "--listen", "127.0.0.1:0"}, out, err), 1);
  // Checked after all three refused commands, so none of them left the folder behind.
  EXPECT_FALSE(std::filesystem::exists(typo));
  auto made = admin(typo, {"init"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, (typo / "ca.pem").string() + "\n");
  // The command refused above now succeeds on the same path, so the missing state was what stopped
  // it.
  EXPECT_EQ(admin(typo, {"accounts"}).status, 0);
}

TEST(LabBackendProgram, EndpointRefusesAPortNoServerOfTheStateListensOn) {
  testing::TemporaryDirectory dir;
  const std::filesystem::path log = dir.path() / "server.log";
  // The vector type is written out because in-place construction forwards its arguments through a
  // template, which can't deduce a bare braced list.
  std::optional<ServerProcess> server(
      std::in_place,
      std::vector<std::string>{"serve", "--init", "--state", dir.path().string(), "--listen", "127.0.0.1:0"},
      log);
  auto ports = server->waitReady();
  ASSERT_EQ(ports.size(), 1u);
  const std::string served = std::to_string(ports[0]);
  // A valid port that differs from the served one: 40001 gives 40002, and 65535 wraps to 1 because
  // 65536 is no port.
  const std::string other = std::to_string(ports[0] == 65535 ? 1 : ports[0] + 1);
  EXPECT_EQ(admin(dir.path(), {"endpoint", "--port", served, "--mode", "normal"}).status, 0);
  auto refused = admin(dir.path(), {"endpoint", "--port", other, "--mode", "silent"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("no server of this state listens on port " + other), std::string::npos);
  EXPECT_EQ(admin(dir.path(), {"answer", "--port", other, "--status", "502"}).status, 1);

  // Request log lines say when.
  ASSERT_TRUE(httpsRequest(ports[0], dir.path() / "ca.pem", {"GET", "/v1/ip"}));
  // Stopping the server before the log is read means that nothing more can be written to it, and
  // it sets up the last check, which needs the port unserved.
  EXPECT_EQ(server->terminate(), 0);
  static const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d :\d+ GET /v1/ip -> 200 \d+ms\n)");
  // A search and not a full match, since the log may hold other lines too.
  EXPECT_TRUE(std::regex_search(readFile(log), line)) << readFile(log);
  EXPECT_EQ(admin(dir.path(), {"endpoint", "--port", served, "--mode", "normal"}).status, 1)
      << "a server that stopped serves no port";
}

TEST(LabBackendProgram, RequestsShowLocalTimes) {
  testing::TemporaryDirectory dir;
  ASSERT_EQ(admin(dir.path(), {"init"}).status, 0);
  {
    // The inner block destroys the API object and the store before the admin command opens the
    // same state. The request is handed to the API directly, so no server runs.
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store);
    BackendApi api(*store);
    ASSERT_EQ(api.handle({"POST", "/v1/auth/request-access", "en", "", R"({"email":"dan@example.com"})",
                          "127.0.0.1", "127.0.0.1:1"})
                  .status,
              200);
  }
  static const std::regex row(R"(\d+\tdan@example\.com\topen\t\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)");
  const std::string listing = admin(dir.path(), {"requests"}).out;
  // The whole listing must match, so exactly one row is allowed, with its time in the pattern's
  // date and time form and nothing after the seconds.
  EXPECT_TRUE(std::regex_match(listing, row)) << listing;
}

}  // namespace
}  // namespace velmo::lab
