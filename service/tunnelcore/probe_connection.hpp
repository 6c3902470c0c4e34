#pragma once
// One connection of the probe as Beast sees it: the core's stream, with TLS on it for https. Reads and
// writes are type-erased before they reach the TLS layer, so each layer's code exists once whatever the
// operation above it.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include <memory>
#include <string>

#include "common/result.hpp"
#include "service/tunnelcore/probe_stream.hpp"

namespace velmo::tunnelcore {

class ProbeConnection {
 public:
  using executor_type = boost::asio::any_io_executor;

  ProbeConnection(executor_type executor, std::unique_ptr<proxycore::ByteStream> stream);
  ~ProbeConnection();
  ProbeConnection(const ProbeConnection&) = delete;
  ProbeConnection& operator=(const ProbeConnection&) = delete;

  [[nodiscard]] executor_type get_executor() const { return _plain.get_executor(); }
  // The core's stream under the TLS layer, if any: its last failure, and closing it.
  [[nodiscard]] ProbeStream& transport() { return _plain; }

  // TLS to `host` (a name, sent as SNI, or an address), its certificate checked against the system's trust
  // anchors and for that host. Fails with "tls: failed to verify certificate: ..." when the check fails.
  [[nodiscard]] boost::asio::awaitable<Result<>> startTls(const std::string& host);

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer into) {
          startRead(into, ProbeStream::Handler(std::move(handler)));
        },
        token, ProbeStream::firstBuffer<boost::asio::mutable_buffer>(buffers));
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::const_buffer from) {
          startWrite(from, ProbeStream::Handler(std::move(handler)));
        },
        token, ProbeStream::firstBuffer<boost::asio::const_buffer>(buffers));
  }

 private:
  struct Tls;

  void startRead(boost::asio::mutable_buffer into, ProbeStream::Handler handler);
  void startWrite(boost::asio::const_buffer from, ProbeStream::Handler handler);

  ProbeStream _plain;
  std::unique_ptr<Tls> _tls;
};

}  // namespace velmo::tunnelcore
