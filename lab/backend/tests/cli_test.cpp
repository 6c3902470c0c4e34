// The velmo-lab-backend program as the client's tests use it: a child process on port 0, changed by
// admin commands from outside while it runs, and restarted on the same state.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "lab/backend/tests/https_test_client.hpp"
#include "lab/backend/tests/lab_fixture.hpp"

namespace velmo::lab {
namespace {

using testing::admin;
using testing::adminLine;
using testing::httpsRequest;

class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    _pid = fork();
    if (_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(VELMO_LAB_BACKEND_EXE)};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    _out = out[0];
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    if (_pid > 0) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
    if (_out >= 0) close(_out);
  }

  // The ports of the "listening" lines, once "ready" arrived; empty when the process ended or took
  // longer than the limit.
  std::vector<uint16_t> waitReady() {
    std::string text;
    static const std::regex listening(R"(listening https://127\.0\.0\.1:(\d+))");
    while (text.find("ready\n") == std::string::npos) {
      pollfd watch{_out, POLLIN, 0};
      if (poll(&watch, 1, 30000) <= 0) return {};
      char chunk[512];
      ssize_t n = read(_out, chunk, sizeof chunk);
      if (n <= 0) return {};
      text.append(chunk, static_cast<size_t>(n));
    }
    std::vector<uint16_t> ports;
    for (std::sregex_iterator it(text.begin(), text.end(), listening), end; it != end; ++it) {
      ports.push_back(static_cast<uint16_t>(std::stoi((*it)[1])));
    }
    return ports;
  }

  // Sends SIGTERM and answers the exit status.
  int terminate() {
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t _pid = -1;
  int _out = -1;
};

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
    ServerProcess server({"serve", "--state", state, "--listen", "127.0.0.1:0", "--listen", "127.0.0.1:0"});
    auto ports = server.waitReady();
    ASSERT_EQ(ports.size(), 2u);
    ca = readFile(dir.path() / "ca.pem");
    std::string code = adminLine(dir.path(), {"issue-code", "--email", "ann@example.com"});
    auto login = httpsRequest(ports[1], dir.path() / "ca.pem",
                              {"POST", "/v1/auth/key", "{\"accessKey\":\"" + code + "\"}"});
    ASSERT_TRUE(login) << login.error().text();
    ASSERT_EQ(login->status, 200) << login->body;
    refreshToken = Json::parse(login->body)["refreshToken"];
    EXPECT_EQ(server.terminate(), 0);
  }
  ServerProcess again({"serve", "--state", state, "--listen", "127.0.0.1:0"});
  auto ports = again.waitReady();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(readFile(dir.path() / "ca.pem"), ca) << "clients that trust the CA keep trusting it";
  auto renewed = httpsRequest(ports[0], dir.path() / "ca.pem",
                              {"POST", "/v1/auth/refresh", "{\"refreshToken\":\"" + refreshToken + "\"}"});
  ASSERT_TRUE(renewed) << renewed.error().text();
  EXPECT_EQ(renewed->status, 200);
  EXPECT_NE(admin(dir.path(), {"accounts"}).out.find("ann@example.com\tactive"), std::string::npos);
}

TEST(LabBackendProgram, ProcessesSharingAStateShareAccountsAndOneCa) {
  testing::TemporaryDirectory dir;
  std::string state = dir.path().string();
  ServerProcess primary({"serve", "--state", state, "--listen", "127.0.0.1:0", "--quiet"});
  ServerProcess mirror({"serve", "--state", state, "--listen", "127.0.0.1:0", "--quiet"});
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
  EXPECT_FALSE(httpsRequest(primaryPorts[0], ca, {"GET", "/v1/ip"}));
  auto me = httpsRequest(mirrorPorts[0], ca, {"GET", "/v1/auth/me", "", "", "Bearer " + access});
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(me->status, 200) << "the mirror process knows the session made through the primary";
}

TEST(LabBackendProgram, TakesLifetimesAndNodesFromItsCommandLine) {
  testing::TemporaryDirectory dir;
  auto nodes = dir.path() / "nodes.json";
  std::ofstream(nodes) << Json{{"nodes", Json::array({testing::sampleNode("de-fra1")})}}.dump();
  ServerProcess server({"serve", "--state", dir.path().string(), "--listen", "127.0.0.1:0", "--access-ttl",
                        "0", "--probe-bytes", "70000", "--nodes", nodes.string(), "--quiet"});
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
  EXPECT_NE(admin(dir.path(), {"nodes"}).out.find("de-fra1\tFrankfurt"), std::string::npos);
}

TEST(LabBackendProgram, ReportsUsageErrorsAndFailures) {
  testing::TemporaryDirectory dir;
  EXPECT_EQ(admin(dir.path(), {"issue-code", "--colour", "red"}).status, 2);
  EXPECT_EQ(admin(dir.path(), {"issue-code"}).status, 1) << "no --email";
  EXPECT_EQ(admin(dir.path(), {"endpoint", "--port", "1", "--mode", "sideways"}).status, 1);
  EXPECT_EQ(admin(dir.path(), {"delete-device", "--id", "missing"}).status, 1);
  std::ostringstream out, err;
  EXPECT_EQ(runCommandLine({"fly"}, out, err), 2);
  EXPECT_EQ(runCommandLine({"serve", "--state", dir.path().string()}, out, err), 1) << "no --listen";
  EXPECT_EQ(runCommandLine({"serve", "--state", dir.path().string(), "--listen", "localhost:0"}, out, err),
            1);
}

}  // namespace
}  // namespace velmo::lab
