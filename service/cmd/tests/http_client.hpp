#pragma once
// Plain-socket HTTP for tests: raw bytes out, raw bytes back, so answers can be compared byte for byte.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>

#include <poll.h>
#include <sys/socket.h>

namespace velmo::cmd::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class TestConnection {
 public:
  explicit TestConnection(uint16_t port) : _socket(_io) {
    _socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Nothing in these tests should wait long; a hang shows as a failure instead.
    struct timeval limit {
      10, 0
    };
    ::setsockopt(_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  void send(std::string_view bytes) { asio::write(_socket, asio::buffer(bytes.data(), bytes.size())); }

  // Everything until the server closes the connection.
  std::string readToEnd() {
    std::string out;
    char chunk[4096];
    for (;;) {
      boost::system::error_code ec;
      const size_t n = _socket.read_some(asio::buffer(chunk), ec);
      out.append(chunk, n);
      if (ec) return out;
    }
  }

  // Whether the server ends the connection (end of stream or reset) within `wait`; whatever it sends
  // before is skipped.
  bool closedWithin(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{_socket.native_handle(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::recv(_socket.native_handle(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
  }

  // One response of a keep-alive exchange.
  boost::beast::http::response<boost::beast::http::string_body> readResponse(bool head = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.skip(head);
    boost::beast::http::read(_socket, _buffer, parser);
    return parser.release();
  }

  tcp::socket& socket() { return _socket; }

 private:
  asio::io_context _io;
  tcp::socket _socket;
  boost::beast::flat_buffer _buffer;
};

// Sends one request and returns the whole answer; `request` should ask for "Connection: close".
inline std::string roundTrip(uint16_t port, std::string_view request) {
  TestConnection connection(port);
  connection.send(request);
  return connection.readToEnd();
}

}  // namespace velmo::cmd::testing
