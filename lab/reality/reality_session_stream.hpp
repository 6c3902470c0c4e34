#pragma once
// The server's side of an authorised REALITY session, as the byte stream the VLESS server reads. XTLS
// Vision can switch it to direct copy: it feeds the TLS server one record at a time, so at the switch it
// knows exactly which received bytes are still undecrypted, and it keeps the socket to copy directly on.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <memory>
#include <optional>

#include "lab/reality/server_connection.hpp"
#include "proxycore/vless/direct_switchable_stream.hpp"

namespace velmo::lab::reality {

class RealitySessionStream final : public proxycore::vless::DirectSwitchableStream {
 public:
  // `received`: bytes read after the ClientHello, not yet given to `connection`.
  RealitySessionStream(boost::asio::ip::tcp::socket socket, std::unique_ptr<ServerConnection> connection,
                       std::vector<uint8_t> received, std::shared_ptr<std::atomic<size_t>> directSwitches);

  // Completes the handshake: the client's Finished.
  [[nodiscard]] boost::asio::awaitable<Result<>> finishHandshake();

  // 0 when the client closed with close_notify.
  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override;
  // Sends close_notify (unless writes went direct) and ends the sending direction.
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
  std::unique_ptr<ServerConnection> _connection;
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

}  // namespace velmo::lab::reality
