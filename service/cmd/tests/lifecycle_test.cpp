// The command line as a real process, the log file rule, the token file and the systemd unit handling.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/cmd/control_token.hpp"
#include "service/cmd/data_dir.hpp"
#include "service/cmd/service_core.hpp"
#include "service/cmd/service_log.hpp"
#include "service/cmd/systemd_install.hpp"
#include "service/cmd/tests/fake_tunnel_library.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace velmo::cmd {
namespace {

using test_support::ChildProcess;
using test_support::TempDir;

// Reads the whole file in binary, so sizes and line ends compare byte for byte. A file that can't
// be opened gives an empty string instead of an error, which means a missing file shows up as a
// content mismatch in the calling test.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The mask drops the file type bits and keeps the permission bits together with setuid, setgid and
// sticky. The struct starts zeroed, so a failed stat yields 0, which matches none of the modes
// expected below.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Each case pairs the arguments with the quoted form the message must show. Matching is
// case-sensitive, only the first word is reported even when a valid one follows, a tab is printed
// as an escape, and an empty argument still counts as a word instead of as no argument at all.
TEST(CommandLine, UnknownWordsAreRefused) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"Install"}, "\"Install\""},
      {{"--debug"}, "\"--debug\""},
      {{"DEBUG", "debug"}, "\"DEBUG\""},
      {{"у\tстановка"}, "\"у\\tстановка\""},
      {{""}, "\"\""},
  };
  for (const auto& [arguments, quoted] : cases) {
    std::vector<std::string> argv{VELMO_SERVICE_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child(argv);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(child.output(), "неизвестная команда " + quoted + ": install, uninstall или debug\n");
  }
}

TEST(CommandLine, NoArgumentOutsideTheServiceManager) {
  ChildProcess child({VELMO_SERVICE_EXE}, {}, {"NOTIFY_SOCKET"});
  // Exit code 2 separates a start without arguments outside the service manager from a refused
  // word, which exits with 1.
  EXPECT_EQ(child.wait(), 2);
  EXPECT_EQ(child.output(),
            "Это служба velmo VPN: её запускает Windows. Для проверки — velmovpn-service.exe debug\n");
}

TEST(ServiceLog, OnlyAFileOverOneMebibyteStartsAfresh) {
  // The two sizes sit on either side of the boundary: a file of exactly the limit is still
  // appended to, while one byte more makes the log start over.
  for (const std::uintmax_t size : {kLogSizeLimit, kLogSizeLimit + 1}) {
    TempDir dir;
    const auto logPath = dir.path() / "data" / "service.log";
    std::filesystem::create_directories(logPath.parent_path());
    std::ofstream(logPath, std::ios::binary) << std::string(size, 'x');
    Logger log(Logger::Writer([](std::string_view) {}));
    setupLog(log, logPath.parent_path());
    log.print("служба остановлена");
    const std::string content = readFile(logPath);
    if (size == kLogSizeLimit) {
      // The 20 is the length of the time stamp with its trailing space, as in "2026/01/05 07:03:09
      // ". The message is measured through string_view because its Cyrillic letters take two bytes
      // each in UTF-8.
      EXPECT_EQ(content.size(), size + 20 + std::string_view("служба остановлена\n").size());
      EXPECT_TRUE(content.starts_with(std::string(size, 'x')));
    } else {
      EXPECT_EQ(content.size(), 20 + std::string_view("служба остановлена\n").size());
    }
  }
}

TEST(ServiceLog, LinesCarryTheLocalDateAndTime) {
  std::tm t{};
  // tm counts years from 1900 and months from 0, so 126 and 0 here must print as 2026 and 01. The
  // single-digit values check the zero padding.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(formatLogLine(t, "stage=connected"), "2026/01/05 07:03:09 stage=connected\n");
}

TEST(ServiceLog, UnusableFolderLeavesTheLogWhereItWas) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating the log folder fails even
  // for root, which a permission-based obstacle would not ensure.
  const auto blocker = dir.path() / "file";
  std::ofstream(blocker) << "not a folder";
  std::string seen;
  Logger log(Logger::Writer([&](std::string_view line) { seen += line; }));
  setupLog(log, blocker / "velmo VPN");
  log.print("x");
  // The line still reaches the writer the logger was built with. Only its end is compared because
  // the time stamp in front varies.
  EXPECT_TRUE(seen.ends_with(" x\n"));
}

TEST(ControlToken, FreshReadableTokenWithoutLineBreak) {
  TempDir dir;
  // Neither level of this path exists yet, so writeToken has to create both.
  const auto data = dir.path() / "ProgramData" / "velmo VPN";
  auto first = writeToken(data);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Comparing the file with the returned token exactly also rules out a trailing line break.
  EXPECT_EQ(readFile(data / "control-token"), *first);
  EXPECT_EQ(modeOf(data), 0755u);

  ::chmod((data / "control-token").c_str(), 0600);
  // The file was just narrowed to 0600, so the 0644 expected below shows that rewriting an
  // existing token also resets its mode, not only creating a new one.
  auto second = writeToken(data);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(readFile(data / "control-token"), *second);
  EXPECT_EQ(modeOf(data / "control-token"), 0644u);
}

TEST(DataDir, FollowsProgramData) {
  ::setenv("ProgramData", "/srv/pd", 1);
  EXPECT_EQ(dataDir(), std::filesystem::path("/srv/pd/velmo VPN"));
  ::setenv("ProgramData", "", 1);
  // An empty variable counts as an unset one: both lead to the fixed path instead of to a relative
  // "velmo VPN" folder.
  EXPECT_EQ(dataDir(), std::filesystem::path("/var/lib/velmo-vpn"));
  ::unsetenv("ProgramData");
  EXPECT_EQ(dataDir(), std::filesystem::path("/var/lib/velmo-vpn"));
}

// A TCP socket on a free loopback port, listening or only reserving the number.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) : _fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one;
    // getsockname then reads back the number it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    // A socket that is bound but not listening holds the number without accepting connections.
    if (listening) {
      EXPECT_EQ(::listen(_fd, 1), 0);
    }
  }
  ~LoopbackPort() { close(); }
  // Resetting the descriptor to -1 makes a second call harmless, so a test may close early and the
  // destructor won't close a number that has since been reused for something else.
  void close() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }
  [[nodiscard]] uint16_t port() const { return _port; }

 private:
  int _fd;
  uint16_t _port = 0;
};

// What a killed run left is put right at start, before the control API takes requests; unless another
// instance holds the control address, whose tunnel it would be.
TEST(ServiceStart, RemovesLeftoversUnlessAnotherInstanceRuns) {
  for (bool otherInstance : {false, true}) {
    SCOPED_TRACE(otherInstance);
    TempDir dir;
    testing::FakeTunnelLibrary library;
    library.leftovers = {
        "удалён маршрут к серверу 203.0.113.9/32 via 192.0.2.1 dev 2, оставшийся от прошлого запуска"};
    std::vector<std::string> lines;
    // Cuts the 20-character time stamp and the final line break, leaving the bare message: for a
    // line of 22 characters, substr(20, 1) keeps one.
    Logger log{[&](std::string_view line) { lines.emplace_back(line.substr(20, line.size() - 21)); }};
    LoopbackPort port(otherInstance);
    // Without another instance the number must be free again before the core binds it. In the
    // other round the listening socket stays open, so the start has to fail.
    if (!otherInstance) port.close();
    ServiceCore core(library, log, dir.path(), ControlOptions{.port = port.port()});
    auto started = core.start();
    EXPECT_EQ(started.has_value(), !otherInstance);
    // A failed start must not have swept at all, since the leftovers could belong to the running
    // instance's live tunnel.
    EXPECT_EQ(library.leftoverSweeps, otherInstance ? 0 : 1);
    EXPECT_EQ(lines, otherInstance ? std::vector<std::string>{} : library.leftovers);
    if (started) (void)core.stop();
  }
}

// Records each call as one space-joined string and fails the one equal to `failing`. The call is
// recorded before the comparison, so failed calls appear in the list too, and the order of steps
// can be checked from it.
class FakeSystemctl final : public SystemctlRunner {
 public:
  Result<> run(const std::vector<std::string>& arguments) override {
    std::string call;
    for (const auto& a : arguments) call += (call.empty() ? "" : " ") + a;
    calls.push_back(call);
    if (call == failing) return fail("systemctl " + call + ": exit status 1");
    return {};
  }
  std::vector<std::string> calls;
  std::string failing;
};

TEST(SystemdUnit, InstallWritesTheUnitAndStartsIt) {
  TempDir dir;
  FakeSystemctl systemctl;
  const SystemdSetup setup{dir.path(), systemctl, "/opt/velmo VPN/velmovpn-service", dir.path() / "data"};
  ASSERT_TRUE(installUnit(setup));
  // With no unit in place beforehand there is nothing to stop, so the list has no stop call.
  EXPECT_EQ(systemctl.calls, (std::vector<std::string>{"daemon-reload", "enable --now velmovpn.service"}));
  EXPECT_EQ(readFile(dir.path() / "velmovpn.service"),
            "[Unit]\n"
            "Description=Держит VPN-подключение velmo VPN. Управляется приложением velmo VPN.\n"
            "After=network.target\n\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/velmo VPN/velmovpn-service\"\n"
            "Restart=on-failure\n"
            "RestartSec=5s\n\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");

  // A second install stops the running service before it points the unit at the new executable.
  systemctl.calls.clear();
  const SystemdSetup moved{dir.path(), systemctl, "/usr/lib/velmo/100%$x", dir.path() / "data"};
  ASSERT_TRUE(installUnit(moved));
  EXPECT_EQ(systemctl.calls, (std::vector<std::string>{"stop velmovpn.service", "daemon-reload",
                                                       "enable --now velmovpn.service"}));
  // In ExecStart systemd expands % specifiers and $ variables, so both characters are doubled:
  // "100%$x" is written as "100%%$$x" and read back as the real path.
  EXPECT_NE(readFile(dir.path() / "velmovpn.service").find("ExecStart=\"/usr/lib/velmo/100%%$$x\"\n"),
            std::string::npos);
}

TEST(SystemdUnit, InstallFailuresSayWhichStepFailed) {
  TempDir dir;
  FakeSystemctl systemctl;
  systemctl.failing = "enable --now velmovpn.service";
  auto started = installUnit(SystemdSetup{dir.path(), systemctl, "/x", {}});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(),
            "служба создана, но не запустилась: systemctl enable --now velmovpn.service: exit status 1");
  // When only the start fails the unit stays installed, unlike a failed daemon-reload, which is
  // rolled back.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "velmovpn.service"));

  systemctl.failing = "daemon-reload";
  EXPECT_TRUE(installUnit(SystemdSetup{dir.path(), systemctl, "/y", {}})
                  .error()
                  .text()
                  .starts_with("не удалось создать службу: "));
  // The unit of the earlier install is back as it was; with none before, nothing is left.
  EXPECT_NE(readFile(dir.path() / "velmovpn.service").find("ExecStart=\"/x\"\n"), std::string::npos);
  // Removing the unit sets up the case with no earlier install, where the rollback has to delete
  // the new file instead of restoring an old one.
  std::filesystem::remove(dir.path() / "velmovpn.service");
  ASSERT_FALSE(installUnit(SystemdSetup{dir.path(), systemctl, "/y", {}}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "velmovpn.service"));

  // The missing folder fails the access check before any unit is written, and this holds for root
  // as well.
  auto noFolder = installUnit(SystemdSetup{dir.path() / "missing", systemctl, "/x", {}});
  ASSERT_FALSE(noFolder);
  EXPECT_TRUE(noFolder.error().text().starts_with("нужны права администратора: access "))
      << noFolder.error().text();
}

TEST(SystemdUnit, UninstallRemovesUnitAndDataDirectory) {
  TempDir dir;
  FakeSystemctl systemctl;
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  // A file inside the folder means uninstalling has to delete the contents along with it.
  std::ofstream(data / "control-token") << "t";
  const SystemdSetup setup{dir.path(), systemctl, "/x", data};

  ASSERT_TRUE(uninstallUnit(setup));  // nothing installed: nothing happens
  EXPECT_TRUE(systemctl.calls.empty());
  EXPECT_TRUE(std::filesystem::exists(data));

  ASSERT_TRUE(installUnit(setup));
  // Drops the calls made by the install, so the list below holds the uninstall steps alone.
  systemctl.calls.clear();
  ASSERT_TRUE(uninstallUnit(setup));
  EXPECT_EQ(systemctl.calls, (std::vector<std::string>{"disable --now velmovpn.service", "daemon-reload"}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "velmovpn.service"));
  EXPECT_FALSE(std::filesystem::exists(data));
}

}  // namespace
}  // namespace velmo::cmd
