#pragma once
// A TLS 1.3 client stream over a TCP socket, for Boost.Asio coroutines: ClientConnection plus I/O.
// One read and one write may be outstanding at a time, on one strand.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <span>

#include "common/result.hpp"
#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/tls/client_connection.hpp"

namespace velmo::proxycore::tls {

class TlsClientStream final : public ByteStream {
 public:
  // What the stream does with a server its authenticator refuses after a completed handshake (REALITY's
  // camouflage site), before it ends the connection: behave as the browser it claims to be.
  using RefusedPeerVisit = std::function<boost::asio::awaitable<void>(TlsClientStream&)>;

  TlsClientStream(boost::asio::ip::tcp::socket socket, ClientOptions options);
  void onRefusedPeer(RefusedPeerVisit visit) { _visitRefusedPeer = std::move(visit); }

  // Fails, after the visit and with the connection closed, when the authenticator refuses the server.
  [[nodiscard]] boost::asio::awaitable<Result<>> handshake();
  // The same with a deadline; on expiry the socket is closed and the error says so. A REALITY server that
  // has just started can hold an authorised handshake for several seconds, so callers allow about 10 s.
  [[nodiscard]] boost::asio::awaitable<Result<>> handshake(std::chrono::steady_clock::duration timeout);
  // Waits for application data; 0 means the server closed the connection cleanly (close_notify).
  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> updateKeys(bool requestPeer);
  // Sends close_notify and shuts down the sending side of the socket.
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override;
  // Closes the socket at once, without close_notify.
  void close() override;

  // From now on one read may return the content of every record already received, not just the next
  // one's. Only for streams nobody will switch to direct copy, which needs records handed up singly.
  void readAhead() noexcept { _readAhead = true; }

  [[nodiscard]] ClientConnection& connection() noexcept { return _connection; }
  [[nodiscard]] boost::asio::ip::tcp::socket& socket() noexcept { return _socket; }

 private:
  [[nodiscard]] boost::asio::awaitable<Result<>> flush();
  // Processes one record, reading from the socket when none is complete.
  [[nodiscard]] boost::asio::awaitable<Result<>> advance();

  boost::asio::ip::tcp::socket _socket;
  ClientConnection _connection;
  std::string _peer;
  std::vector<uint8_t> _sending;  // the records being written
  bool _writing = false;
  bool _readAhead = false;
  RefusedPeerVisit _visitRefusedPeer;
};

}  // namespace velmo::proxycore::tls
