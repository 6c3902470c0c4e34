#pragma once
// The lab's REALITY node front end: accepts TCP, reads the ClientHello, and either finishes a TLS 1.3
// handshake with the temporary certificate (an authorised client, handed on as a RealitySessionStream)
// or relays the connection, ClientHello included, to the camouflage target byte for byte (anyone else).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <functional>
#include <memory>

#include "lab/reality/reality_server_config.hpp"
#include "lab/reality/reality_session_stream.hpp"

namespace velmo::lab::reality {

class RealityListener {
 public:
  using Handler = std::function<boost::asio::awaitable<void>(std::unique_ptr<RealitySessionStream>)>;

  RealityListener(boost::asio::io_context& io, RealityServerConfig config,
                  boost::asio::ip::tcp::endpoint listen, Handler handler);
  [[nodiscard]] uint16_t port() const { return _acceptor.local_endpoint().port(); }
  void start();
  void stop();
  // How many directions of all sessions so far switched to direct copy.
  [[nodiscard]] size_t directSwitches() const { return *_directSwitches; }

 private:
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket client);

  RealityServerConfig _config;
  boost::asio::ip::tcp::acceptor _acceptor;
  Handler _handler;
  std::shared_ptr<std::atomic<size_t>> _directSwitches = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace velmo::lab::reality
