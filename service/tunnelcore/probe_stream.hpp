#pragma once
// A proxy-core ByteStream as an Asio stream (async_read_some, async_write_some), so Beast and Asio's TLS
// can run over a connection the core opened. Everything runs on the dialer's executor. The ByteStream's
// own error text is kept, because an error_code cannot carry it.
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "proxycore/stream/byte_stream.hpp"

namespace velmo::tunnelcore {

class ProbeStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Completion = std::pair<boost::system::error_code, std::size_t>;

  ProbeStream(executor_type executor, std::unique_ptr<proxycore::ByteStream> stream)
      : _executor(std::move(executor)), _stream(std::move(stream)) {}

  [[nodiscard]] executor_type get_executor() const { return _executor; }
  // Asio's TLS stream asks its next layer for the lowest one; this stream is it.
  using lowest_layer_type = ProbeStream;
  [[nodiscard]] lowest_layer_type& lowest_layer() { return *this; }
  // The text of the stream's last failure; none after clean reads and writes.
  [[nodiscard]] const std::optional<std::string>& lastError() const { return _lastError; }
  // Ends both directions; pending reads and writes complete with an error.
  void close() { _stream->close(); }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    const boost::asio::mutable_buffer first = firstBuffer<boost::asio::mutable_buffer>(buffers);
    return start(std::forward<Token>(token), [this, first]() -> boost::asio::awaitable<Completion> {
      if (first.size() == 0) co_return Completion{};  // a read of nothing is not the end of the stream
      auto read = co_await _stream->readSome(std::span(static_cast<uint8_t*>(first.data()), first.size()));
      if (!read) co_return failed(read.error());
      if (*read == 0) co_return Completion{boost::asio::error::eof, 0};
      co_return Completion{{}, *read};
    });
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    const boost::asio::const_buffer first = firstBuffer<boost::asio::const_buffer>(buffers);
    return start(std::forward<Token>(token), [this, first]() -> boost::asio::awaitable<Completion> {
      auto written =
          co_await _stream->write(std::span(static_cast<const uint8_t*>(first.data()), first.size()));
      if (!written) co_return failed(written.error());
      co_return Completion{{}, first.size()};
    });
  }

 private:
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

  Completion failed(const Error& error) {
    _lastError = error.text();
    return Completion{boost::asio::error::connection_aborted, 0};
  }

  template <typename Token, typename Operation>
  auto start(Token&& token, Operation operation) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, Operation work) {
          // co_spawn keeps the function object alive while its coroutine runs, captures included.
          boost::asio::co_spawn(
              _executor, std::move(work),
              [handler = std::move(handler)](std::exception_ptr thrown, Completion done) mutable {
                if (thrown) done = {boost::asio::error::fault, 0};
                std::move(handler)(done.first, done.second);
              });
        },
        token, std::move(operation));
  }

  executor_type _executor;
  std::unique_ptr<proxycore::ByteStream> _stream;
  std::optional<std::string> _lastError;
};

}  // namespace velmo::tunnelcore
