// velmo-proxy-core: the proxy core on its own, for the lab, its tests and benchmarks (the service runs
// the same core in process). It loads the JSON document, brings the TUN inbound up, prints
// "interface: <name>" and serves until SIGINT or SIGTERM; then it prints the outbound's counters
// ("uplink: N", "downlink: N") and closes.
//
//   velmo-proxy-core config.json

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include "proxycore/core/proxy_core.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmo-proxy-core <config.json>\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  if (!file) {
    std::cerr << "cannot read " << argv[1] << '\n';
    return 1;
  }
  std::stringstream text;
  text << file.rdbuf();

  // Blocked before any thread starts, so only the wait below takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto core = velmo::proxycore::ProxyCore::load(text.str());
  if (!core) {
    std::cerr << core.error().text() << '\n';
    return 1;
  }
  if (auto started = (*core)->start(); !started) {
    std::cerr << started.error().text() << '\n';
    return 1;
  }
  const auto version = velmo::proxycore::ProxyCore::version();
  std::cout << "version: " << version[0] << '.' << version[1] << '.' << version[2] << '\n'
            << "interface: " << (*core)->interfaceName() << std::endl;
  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::cout << "uplink: " << (*core)->counter("outbound>>>proxy>>>traffic>>>uplink").value_or(0) << '\n'
            << "downlink: " << (*core)->counter("outbound>>>proxy>>>traffic>>>downlink").value_or(0)
            << std::endl;
  (*core)->close();
  return 0;
}
