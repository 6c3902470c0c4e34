#pragma once
// A proxy-core ByteStream as an Asio stream (async_read_some, async_write_some), so Beast and Asio's TLS
// can run over a connection the core opened. Everything runs on the dialer's executor. The ByteStream's
// own error text is kept, because an error_code cannot carry it.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>

#include <memory>
#include <optional>
#include <string>

#include "proxycore/stream/byte_stream.hpp"

namespace velmo::tunnelcore {

class ProbeStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  // Asio's TLS stream asks its next layer for the lowest one; this stream is it.
  using lowest_layer_type = ProbeStream;
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

  ProbeStream(executor_type executor, std::unique_ptr<proxycore::ByteStream> stream)
      : _executor(std::move(executor)), _stream(std::move(stream)) {}

  [[nodiscard]] executor_type get_executor() const { return _executor; }
  [[nodiscard]] lowest_layer_type& lowest_layer() { return *this; }
  // The text of the stream's last failure; none after clean reads and writes.
  [[nodiscard]] const std::optional<std::string>& lastError() const { return _lastError; }
  // Ends both directions; pending reads and writes complete with an error.
  void close() { _stream->close(); }

  // The handlers are type-erased before the work starts, so the composed operations of Beast and TLS
  // above do not multiply the coroutine code below.
  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer into) {
          startRead(into, Handler(std::move(handler)));
        },
        token, firstBuffer<boost::asio::mutable_buffer>(buffers));
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::const_buffer from) {
          startWrite(from, Handler(std::move(handler)));
        },
        token, firstBuffer<boost::asio::const_buffer>(buffers));
  }

  // Asio's streams transfer from the first non-empty buffer only; the composed operations call again.
  template <typename Buffer, typename Buffers>
  static Buffer firstBuffer(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      Buffer buffer(*it);
      if (buffer.size() != 0) return buffer;
    }
    return Buffer();
  }

 private:
  void startRead(boost::asio::mutable_buffer into, Handler handler);
  void startWrite(boost::asio::const_buffer from, Handler handler);

  executor_type _executor;
  std::unique_ptr<proxycore::ByteStream> _stream;
  std::optional<std::string> _lastError;
};

}  // namespace velmo::tunnelcore
