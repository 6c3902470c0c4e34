// velmo-wg: our WireGuard device on a TUN interface, configured like wireguard-go through the UAPI socket
// (`wg set`, `wg setconf`, `wg show`). Runs in the foreground until SIGINT or SIGTERM.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "service/firewall/firewall.hpp"
#include "wg/device_host.hpp"
#include "wg/uapi_server_linux.hpp"

namespace {

int usage() {
  std::cerr << "usage: velmo-wg [--uapi-dir DIR] [--mtu N] [--rekey-after-time SECONDS] <interface>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string interface;
  std::string uapiDirectory = velmo::wg::defaultUapiDirectory;
  uint32_t mtu = 1420;
  velmo::wg::DeviceOptions deviceOptions;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--uapi-dir" && i + 1 < argc) {
      uapiDirectory = argv[++i];
    } else if (arg == "--mtu" && i + 1 < argc) {
      mtu = static_cast<uint32_t>(std::stoul(argv[++i]));
    } else if (arg == "--rekey-after-time" && i + 1 < argc) {
      deviceOptions.rekeyAfterTime = std::chrono::seconds(std::stoul(argv[++i]));
    } else if (arg.starts_with("-") || !interface.empty()) {
      return usage();
    } else {
      interface = arg;
    }
  }
  if (interface.empty()) return usage();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so every thread inherits the mask and sigwait below gets them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  velmo::tun::TunOptions tunOptions{.name = interface, .alias = {}, .mtu = mtu, .offloads = true};
  velmo::wg::DeviceHostOptions options{.uapiDirectory = uapiDirectory,
                                       .socketMark = velmo::firewall::kServiceSocketMark,
                                       .device = deviceOptions};
  auto host = velmo::wg::openDeviceHost(tunOptions, options);
  if (!host) {
    std::cerr << "velmo-wg: " << host.error().text() << '\n';
    return 1;
  }
  if (auto up = (*host)->up(); !up) {
    std::cerr << "velmo-wg: " << up.error().text() << '\n';
    return 1;
  }
  int signal = 0;
  sigwait(&signals, &signal);
  (*host)->close();
  return 0;
}
