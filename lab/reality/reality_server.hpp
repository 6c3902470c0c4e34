#pragma once
// The lab's REALITY node front end: accepts TCP, reads the ClientHello, and either finishes a TLS 1.3
// handshake with the temporary certificate (an authorised client) or relays the connection, ClientHello
// included, to the camouflage target byte for byte (anyone else).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>

#include "lab/reality/reality_server_config.hpp"
#include "lab/reality/server_connection.hpp"
#include "proxycore/stream/byte_stream.hpp"

namespace velmo::lab::reality {

// The server's side of an authorised session, as the byte stream the VLESS server reads.
class RealityServerStream final : public proxycore::ByteStream {
 public:
  RealityServerStream(boost::asio::ip::tcp::socket socket, std::unique_ptr<ServerConnection> connection)
      : _socket(std::move(socket)), _connection(std::move(connection)) {}
  // 0 when the client closed.
  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override;
  // Sends close_notify and ends the sending direction.
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override;
  void close() override;
  [[nodiscard]] ServerConnection& connection() { return *_connection; }

 private:
  boost::asio::ip::tcp::socket _socket;
  std::unique_ptr<ServerConnection> _connection;
};

class RealityServer {
 public:
  using Handler = std::function<boost::asio::awaitable<void>(std::unique_ptr<RealityServerStream>)>;

  RealityServer(boost::asio::io_context& io, RealityServerConfig config,
                boost::asio::ip::tcp::endpoint listen, Handler handler);
  [[nodiscard]] uint16_t port() const { return _acceptor.local_endpoint().port(); }
  void start();
  void stop();

 private:
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket client);

  RealityServerConfig _config;
  boost::asio::ip::tcp::acceptor _acceptor;
  Handler _handler;
};

// Echoes everything back until the client closes; the test handler.
[[nodiscard]] boost::asio::awaitable<void> echo(std::unique_ptr<RealityServerStream> stream);

}  // namespace velmo::lab::reality
