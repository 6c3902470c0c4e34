// velmo-wg: our WireGuard device on a TUN interface, configured like wireguard-go through the UAPI socket
// (`wg set`, `wg setconf`, `wg show`). Runs in the foreground until SIGINT or SIGTERM.
#include <charconv>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "common/service_socket_mark.hpp"
#include "wg/device_host.hpp"
#include "wg/uapi_server_linux.hpp"

namespace {

int usage() {
  std::cerr << "usage: velmo-wg [--uapi-dir DIR] [--mtu N] [--rekey-after-time SECONDS] [--crypto-threads N] <interface>\n";
  return 2;
}

std::optional<uint32_t> number(const char* text) {
  uint32_t value = 0;
  std::string_view view(text);
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (view.empty() || ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return value;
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
      auto value = number(argv[++i]);
      if (!value || *value < 576 || *value > 65535) return usage();
      mtu = *value;
    } else if (arg == "--rekey-after-time" && i + 1 < argc) {
      auto value = number(argv[++i]);
      if (!value || *value == 0) return usage();
      deviceOptions.rekeyAfterTime = std::chrono::seconds(*value);
    } else if (arg == "--crypto-threads" && i + 1 < argc) {
      auto value = number(argv[++i]);
      if (!value || *value > 64) return usage();
      deviceOptions.cryptoThreads = *value;
    } else if (arg.starts_with("-") || !interface.empty()) {
      return usage();
    } else {
      interface = arg;
    }
  }
  if (interface.empty()) return usage();

  // A UAPI client that hangs up early must not take the device down with it.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so every thread inherits the mask and sigwait below gets them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  velmo::tun::TunOptions tunOptions{.name = interface, .alias = {}, .mtu = mtu, .offloads = true};
  velmo::wg::DeviceHostOptions options{
      .uapiDirectory = uapiDirectory,
      .socketMark = velmo::kServiceSocketMark,
      .device = deviceOptions,
      .errorLog = [](const std::string& line) { std::cerr << "velmo-wg: " << line << '\n'; }};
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
