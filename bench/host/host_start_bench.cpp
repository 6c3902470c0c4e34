// Start-up of velmo-vpn to its home screen, signed in, on an Xvfb of its own: the time from starting the
// process to the first frame that shows the home screen, the resident memory once it has settled, and the
// processor time the screen takes at rest and while connecting (the button's pulse), for each way of
// drawing: Qt Quick on OpenGL, the software renderer, and the host's own choice. The lab backend serves the
// build's lab state on the build's API ports, so everything runs in a network namespace of its own.
// The build must trust its lab CA (the default; linux-release sets VELMO_LAB_CA_PEM empty: configure it
// with -DVELMO_LAB_CA_PEM=<build>/lab/state/ca.pem). Not run by CI; needs root:
//   build/<preset>/bench/host/host_start_bench [rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QRect>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/host/home_screen_watch.hpp"
#include "bench/host/lab_world.hpp"
#include "host/tests/host_process.hpp"
#include "host/tests/x11_display.hpp"
#include "tests/support/network_namespace.hpp"

using namespace std::chrono_literals;
using velmo::host::bench::HomeScreenWatch;
using velmo::host::bench::LabWorld;
using velmo::host::test::HostProcess;
using velmo::host::test::HostSession;
namespace x11 = velmo::host::test::x11;

namespace {

constexpr auto kSettle = 3s;
constexpr auto kCpuWindow = 10s;

struct Renderer {
  const char* name;
  std::vector<std::string> environment;
};

// A line of /proc/<pid>/status such as "VmRSS:" or "RssAnon:", in kB.
long statusKilobytes(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return -1;
}

// The process's user and system time so far, in clock ticks.
long cpuTicks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // the name may hold spaces
  std::string field;
  long ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stol(field);
    if (index == 15) break;
  }
  return ticks;
}

// Percent of one core over `window`.
double cpuPercent(int pid, std::chrono::seconds window) {
  const long before = cpuTicks(pid);
  std::this_thread::sleep_for(window);
  return 100.0 * double(cpuTicks(pid) - before) / double(sysconf(_SC_CLK_TCK) * window.count());
}

// The host's own count: "first frame <n> ms after start" (the first screen, usually the splash).
long loggedFirstFrameMs(const std::string& output) {
  const auto at = output.find("first frame ");
  return at == std::string::npos ? -1 : std::strtol(output.c_str() + at + 12, nullptr, 10);
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The home screen's connect button, centred across the window.
void clickConnect(x11::WindowId window) {
  const QRect frame = x11::geometry(window);
  // From elsewhere: a pointer that is already there moves nothing, and the window hears of no pointer.
  const std::string command = "xdotool mousemove 0 0 mousemove " +
                              std::to_string(frame.x() + frame.width() / 2) + " " +
                              std::to_string(frame.y() + VELMO_CONNECT_BUTTON_Y) + " click 1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("xdotool failed: " + command);
}

void measure(const Renderer& renderer, const HostSession& session, LabWorld& lab, int rounds) {
  lab.restartTunnelService();  // the last renderer's connecting run left it at "connecting"
  std::vector<std::string> environment = lab.hostEnvironment();
  environment.insert(environment.end(), renderer.environment.begin(), renderer.environment.end());
  const std::string pictures = std::string(VELMO_BENCH_OUTPUT_DIR) + "/host-home-" + renderer.name;

  // The settled home screen of a first start is what the later starts wait for.
  HomeScreenWatch watch;
  {
    HostProcess host(session, environment);
    const x11::WindowId window = host.waitForWindow();
    if (window == 0) throw std::runtime_error("no window: " + host.output());
    std::this_thread::sleep_for(2 * kSettle);
    watch.setReference(x11::grab(window));
    watch.reference().save(QString::fromStdString(pictures + ".png"));
  }

  std::vector<double> homeMs;
  std::vector<long> firstFrameMs, residentKb, anonymousKb;
  double restCpu = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto started = std::chrono::steady_clock::now();
    HostProcess host(session, environment);
    if (!watch.waitForHome(host.pid(), 20s))
      throw std::runtime_error("round " + std::to_string(round) + ": no home screen\n" + host.output());
    homeMs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    firstFrameMs.push_back(loggedFirstFrameMs(host.output()));
    std::this_thread::sleep_for(kSettle);
    residentKb.push_back(statusKilobytes(int(host.pid()), "VmRSS:"));
    anonymousKb.push_back(statusKilobytes(int(host.pid()), "RssAnon:"));
    if (round == 0) restCpu = cpuPercent(int(host.pid()), kCpuWindow);
  }

  double connectingCpu = 0;
  {
    HostProcess host(session, environment);
    if (!watch.waitForHome(host.pid(), 20s)) throw std::runtime_error("no home screen\n" + host.output());
    const x11::WindowId window = x11::windowsOf(host.pid(), QStringLiteral("velmo VPN")).front();
    std::this_thread::sleep_for(kSettle);
    clickConnect(window);
    std::this_thread::sleep_for(1s);
    x11::grab(window).save(QString::fromStdString(pictures + "-connecting.png"));
    connectingCpu = cpuPercent(int(host.pid()), kCpuWindow);
  }

  std::printf("%s (%d rounds after a first start)\n", renderer.name, rounds);
  std::printf("  start to the home screen's first frame: median %.0f ms, max %.0f ms (target < 400 ms)\n",
              median(homeMs), *std::max_element(homeMs.begin(), homeMs.end()));
  std::printf("  start to the first frame (splash), by the host: median %ld ms\n", median(firstFrameMs));
  std::printf(
      "  resident memory %lld s after: median %.1f MB, max %.1f MB (target < 120 MB), anonymous %.1f MB\n",
      static_cast<long long>(kSettle.count()), median(residentKb) / 1024.0,
      *std::max_element(residentKb.begin(), residentKb.end()) / 1024.0, median(anonymousKb) / 1024.0);
  std::printf("  processor over %lld s: home screen at rest %.1f %%, connecting (pulse) %.1f %% of a core\n",
              static_cast<long long>(kCpuWindow.count()), restCpu, connectingCpu);
  std::printf("  pictures: %s.png, %s-connecting.png\n", pictures.c_str(), pictures.c_str());
  std::fflush(stdout);
}

int runInNamespace(int argc, char* argv[], int rounds) {
  velmo::host::test::VirtualDisplay display;
  if (display.name().isEmpty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", display.name().toUtf8().constData(), 1);
  // The renderer is each round's choice, never the caller's.
  unsetenv("QT_QUICK_BACKEND");
  unsetenv("QSG_RHI_BACKEND");
  HostSession session;
  // The sign-in below writes the session's preferences (QSettings reads the variables once).
  for (const std::string& entry : session.environment()) putenv(strdup(entry.c_str()));
  try {
    LabWorld lab;
    QGuiApplication app(argc, argv);
    lab.signIn();
    const std::vector<Renderer> renderers{
        {"opengl", {"QSG_RHI_BACKEND=opengl"}},
        {"software", {"QT_QUICK_BACKEND=software"}},
        {"default", {}},
    };
    for (const Renderer& renderer : renderers) measure(renderer, session, lab, rounds);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string inside = "--in-namespace";
  if (argc > 2 && argv[1] == inside) return runInNamespace(argc, argv, std::atoi(argv[2]));
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  velmo::test_support::NetworkNamespace::removeLeftovers("hostbench");  // an interrupted run's
  velmo::test_support::NetworkNamespace network("hostbench");
  if (!network.ok()) {
    std::fprintf(stderr,
                 "needs root: the lab listens on the build's fixed ports in a namespace of its own\n");
    return 1;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const int status =
      std::system(network.exec("'" + self + "' " + inside + " " + std::to_string(rounds)).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
