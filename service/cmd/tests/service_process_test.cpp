// The service as a real process in a private network namespace, in debug mode and under a stand-in for
// systemd:
//
//   test ── ip netns exec velmo-spine-<pid> ──┬── velmovpn-service debug   (listens on 127.0.0.1:37549)
//                                             ├── velmovpn-service debug   (finds the port taken)
//                                             └── curl                     (talks to the first one)
//
// The namespace has only its loopback, so the fixed port never collides with another test.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "service/tunnelcore/system_proxy_core.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/temp_dir.hpp"

namespace velmo::cmd {
namespace {

using test_support::ChildProcess;
using test_support::NetworkNamespace;
using test_support::TempDir;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

TEST(DebugMode, ServesWithAFreshTokenAndStopsOnInterrupt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  NetworkNamespace ns("spine");
  ASSERT_TRUE(ns.ok());
  // Processes in the namespace see this file as /etc/resolv.conf; the machine's own stays untouched.
  std::ofstream(ns.resolvConf()) << "nameserver 127.0.0.1\n";
  TempDir programData;
  // Let the unprivileged reader below reach the data directory.
  std::filesystem::permissions(programData.path(), std::filesystem::perms(0755));
  const std::vector<std::string> env{"ProgramData=" + programData.path().string()};
  const auto tokenPath = programData.path() / "velmo VPN" / "control-token";

  ChildProcess service(ns.execArgv({VELMO_SERVICE_EXE, "debug"}), env);
  ASSERT_TRUE(service.waitForOutput("Ctrl+C — выход\n")) << service.output();
  EXPECT_TRUE(std::regex_match(
      service.output(), std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d служба 0\\.1\\.12 в режиме "
                                   "отладки на 127\\.0\\.0\\.1:37549, Ctrl\\+C — выход\n")))
      << service.output();

  const std::string token = readFile(tokenPath);
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  ChildProcess reader(
      {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "cat", tokenPath.string()});
  EXPECT_EQ(reader.wait(), 0);
  EXPECT_EQ(reader.output(), token);

  auto curl = [&](const std::string& withToken, const std::string& path) {
    ChildProcess client(ns.execArgv(
        {"curl", "-s", "-i", "-H", "Authorization: Bearer " + withToken, "http://127.0.0.1:37549" + path}));
    client.wait();
    return client.output();
  };
  const std::string version = curl(token, "/v1/version");
  EXPECT_TRUE(version.starts_with("HTTP/1.1 200 OK\r\n")) << version;
  EXPECT_TRUE(version.ends_with("\r\n\r\n{\"version\":\"0.1.12\"}\n")) << version;

  // A second instance writes its own token first and then finds the port taken.
  ChildProcess second(ns.execArgv({VELMO_SERVICE_EXE, "debug"}), env);
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(second.output(), "listen tcp 127.0.0.1:37549: bind: Address already in use\n");
  const std::string newer = readFile(tokenPath);
  EXPECT_TRUE(std::regex_match(newer, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(newer, token);
  // The running instance keeps the token of its own start.
  EXPECT_TRUE(curl(token, "/v1/status").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(curl(newer, "/v1/status").starts_with("HTTP/1.1 401 Unauthorized\r\n"));

  service.signal(SIGINT);
  EXPECT_EQ(service.wait(), 0) << service.output();
}

// What systemd would receive on its notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path) : _path(path) {
    _fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    struct timeval limit {
      20, 0
    };
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~NotifySocket() { ::close(_fd); }
  std::string receive() {
    char message[512];
    const ssize_t n = ::recv(_fd, message, sizeof message, 0);
    return n > 0 ? std::string(message, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::filesystem::path _path;
  int _fd = -1;
};

TEST(ServiceMode, RunsUnderSystemdAndStopsOnTerm) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  NetworkNamespace ns("spine");
  ASSERT_TRUE(ns.ok());
  std::ofstream(ns.resolvConf()) << "nameserver 127.0.0.1\n";
  TempDir dir;
  NotifySocket notify(dir.path() / "notify");
  const std::vector<std::string> env{"ProgramData=" + dir.path().string(),
                                     "NOTIFY_SOCKET=" + (dir.path() / "notify").string()};
  const auto logPath = dir.path() / "velmo VPN" / "service.log";

  ChildProcess service(ns.execArgv({VELMO_SERVICE_EXE}), env);
  EXPECT_EQ(notify.receive(), "READY=1");
  // The core's version as the tunnel library reports it, dots escaped for the pattern.
  const std::string core = std::regex_replace(tunnelcore::proxyCoreVersion(), std::regex("\\."), "\\.");
  EXPECT_TRUE(std::regex_match(readFile(logPath),
                               std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d служба 0\\.1\\.12 "
                                          "запущена \\(velmo-core " +
                                          core + "\\)\n")))
      << readFile(logPath);

  // Another start finds the control address taken: it logs why and exits with code 2.
  ChildProcess second(ns.execArgv({VELMO_SERVICE_EXE}), env);
  EXPECT_EQ(second.wait(), 2);
  EXPECT_NE(readFile(logPath).find(" не удалось открыть управление на 127.0.0.1:37549: listen tcp "
                                   "127.0.0.1:37549: bind: Address already in use\n"),
            std::string::npos)
      << readFile(logPath);

  service.signal(SIGTERM);
  EXPECT_EQ(notify.receive(), "STOPPING=1");
  EXPECT_EQ(service.wait(), 0);
  EXPECT_TRUE(readFile(logPath).ends_with(" служба остановлена\n")) << readFile(logPath);
  EXPECT_EQ(service.output(), "");  // everything went to the log file
}

}  // namespace
}  // namespace velmo::cmd
