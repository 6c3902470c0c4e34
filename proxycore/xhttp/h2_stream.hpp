#pragma once
// One HTTP/2 stream as a ByteStream: reads take the received body, writes send ours.

#include <memory>

#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/xhttp/h2_connection.hpp"

namespace velmo::proxycore::xhttp {

class H2Stream final : public ByteStream {
 public:
  // With `requireOk`, the first read waits for the response and fails unless its status is 200.
  H2Stream(std::shared_ptr<H2Connection> connection, std::shared_ptr<H2StreamState> state,
           bool requireOk = false)
      : _connection(std::move(connection)), _state(std::move(state)), _requireOk(requireOk) {}
  ~H2Stream() override { _connection->abandon(*_state); }

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override;
  void close() override;

  // Waits for the response headers and checks for 200.
  [[nodiscard]] boost::asio::awaitable<Result<>> awaitOk();
  [[nodiscard]] const H2StreamState& state() const noexcept { return *_state; }
  // Runs `callback` once the stream has closed, or the connection has failed.
  void onClosed(std::function<void()> callback) { _state->onClosed = std::move(callback); }

 private:
  std::shared_ptr<H2Connection> _connection;
  std::shared_ptr<H2StreamState> _state;
  bool _requireOk;
};

}  // namespace velmo::proxycore::xhttp
