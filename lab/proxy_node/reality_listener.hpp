#pragma once
// The node's REALITY front end. It decides like lab/reality's RealityServer (authorised clients get the
// TLS 1.3 session with the temporary certificate, everyone else is relayed to the camouflage target), but
// hands each session on as a stream that XTLS Vision can switch to direct copy: it feeds the TLS server
// one record at a time, so at the switch it knows exactly which received bytes are still undecrypted,
// and it keeps the socket to copy directly on. RealityServerStream offers neither.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "lab/reality/reality_server_config.hpp"
#include "lab/reality/server_connection.hpp"
#include "proxycore/vless/direct_switchable_stream.hpp"

namespace velmo::lab::proxy_node {

class RealitySessionStream final : public proxycore::vless::DirectSwitchableStream {
 public:
  // `received`: bytes read after the ClientHello, not yet given to `connection`.
  RealitySessionStream(boost::asio::ip::tcp::socket socket,
                       std::unique_ptr<reality::ServerConnection> connection, std::vector<uint8_t> received,
                       std::shared_ptr<std::atomic<size_t>> directSwitches);

  // Completes the handshake: the client's Finished.
  [[nodiscard]] boost::asio::awaitable<Result<>> finishHandshake();

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override;
  void close() override;

  [[nodiscard]] Result<> switchWritesToDirect() override;
  [[nodiscard]] Result<std::vector<uint8_t>> switchReadsToDirect() override;
  // Also for sessions no Vision reader watches (XHTTP).
  void readsStayLayered() override { _readAhead = true; }

 private:
  // Processes the next record if `_received` holds all of it; false when it does not.
  [[nodiscard]] Result<bool> processBufferedRecord();
  // Gives the connection the next whole record from `_received`, reading the socket until one is there,
  // and processes it. False when the socket ended.
  [[nodiscard]] boost::asio::awaitable<Result<bool>> processNextRecord();
  [[nodiscard]] boost::asio::awaitable<Result<>> flush();

  boost::asio::ip::tcp::socket _socket;
  std::unique_ptr<reality::ServerConnection> _connection;
  std::vector<uint8_t> _received;
  std::vector<uint8_t> _sending;  // the records being written, kept for its storage
  size_t _receivedEnd = 0;  // of `_received`, the bytes read so far; the storage beyond is for the next read
  size_t _receivedOffset = 0;  // of `_received`, the bytes already given to the connection
  std::shared_ptr<std::atomic<size_t>> _directSwitches;
  bool _writesDirect = false;
  bool _readsDirect = false;
  bool _writing = false;
  bool _readAhead = false;
  std::optional<Error> _readAheadFailure;  // met while filling a read that already had data to return
};

class RealityListener {
 public:
  using Handler = std::function<boost::asio::awaitable<void>(std::unique_ptr<RealitySessionStream>)>;

  RealityListener(boost::asio::io_context& io, reality::RealityServerConfig config,
                  boost::asio::ip::tcp::endpoint listen, Handler handler);
  [[nodiscard]] uint16_t port() const { return _acceptor.local_endpoint().port(); }
  void start();
  void stop();
  // How many directions of all sessions so far switched to direct copy.
  [[nodiscard]] size_t directSwitches() const { return *_directSwitches; }

 private:
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket client);

  reality::RealityServerConfig _config;
  boost::asio::ip::tcp::acceptor _acceptor;
  Handler _handler;
  std::shared_ptr<std::atomic<size_t>> _directSwitches = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace velmo::lab::proxy_node
