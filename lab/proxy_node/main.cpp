// velmo-proxy-node: the lab's REALITY/VLESS node (Vision on TCP, XHTTP) with a direct outbound.
// Prints its public key and ports, then serves until SIGINT or SIGTERM.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <iostream>
#include <vector>

#include "lab/proxy_node/proxy_node.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  auto config = velmo::lab::proxy_node::nodeConfigFromArguments(arguments);
  if (!config) {
    std::cerr << "velmo-proxy-node: " << config.error().text() << '\n';
    return 2;
  }
  boost::asio::io_context io;
  auto node = velmo::lab::proxy_node::ProxyNode::start(io, std::move(*config));
  if (!node) {
    std::cerr << "velmo-proxy-node: " << node.error().text() << '\n';
    return 1;
  }
  std::cout << "public key: " << (*node)->publicKey() << '\n'
            << "vision port: " << (*node)->visionPort() << '\n'
            << "xhttp port: " << (*node)->xhttpPort() << std::endl;
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    (*node)->stop();
    io.stop();
  });
  io.run();
  return 0;
}
