#pragma once
// The client's packet-up upload: writes collect into one buffer, and a loop sends it as a series of POST
// requests with finished bodies (seq 0, 1, 2, ...), no closer together than the minimum interval. POSTs
// are pipelined as the reference client does: the next leaves without waiting for the answers to those
// before it, up to `maxInFlight` unanswered, which keeps the bodies the server may have to hold out of
// order (30 by default before it drops the session) within its limit. Any answer other than 200 ends the
// upload.

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/stream/signal.hpp"
#include "proxycore/xhttp/h2_connection.hpp"
#include "proxycore/xhttp/xhttp_settings.hpp"

namespace velmo::proxycore::xhttp {

class PacketUploader final : public ByteStream, public std::enable_shared_from_this<PacketUploader> {
 public:
  using RequestBuilder = std::function<Headers(uint64_t seq, size_t bodyLength)>;

  PacketUploader(std::shared_ptr<H2Connection> connection, RequestBuilder buildRequest, size_t maxPostBytes,
                 Range minIntervalMs, size_t maxInFlight);

  void start();

  // Write-only: the download travels on the GET.
  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override;
  // Sends what is buffered; packet-up has no way to tell the server that the upload ended.
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override;
  void close() override;
  // The owner is gone: a shut-down upload still sends what it holds, an unfinished one stops.
  void detach();

 private:
  boost::asio::awaitable<void> postLoop();
  // `self` keeps the uploader alive for as long as the POST runs.
  boost::asio::awaitable<void> post(std::shared_ptr<PacketUploader> self, uint64_t seq,
                                    std::vector<uint8_t> body);
  void stop(Error error);

  std::shared_ptr<H2Connection> _connection;
  RequestBuilder _buildRequest;
  size_t _maxPostBytes;
  Range _minIntervalMs;
  size_t _maxInFlight;
  size_t _inFlight = 0;
  std::vector<uint8_t> _buffer;
  uint64_t _seq = 0;
  bool _ended = false;
  std::optional<Error> _failure;
  Signal _work;
  Signal _space;
  Signal _answered;
  boost::asio::steady_timer _pause;
};

}  // namespace velmo::proxycore::xhttp
