#pragma once
// Our TLS client stream as the outer layer XTLS Vision can switch to direct copy: the TLS connection
// decrypts one record at a time, so at the switch it hands over exactly the bytes it has not passed up,
// and from then on each direction uses the bare TCP socket.

#include <memory>

#include "proxycore/tls/tls_stream.hpp"
#include "proxycore/vless/direct_switchable_stream.hpp"

namespace velmo::proxycore::outbound {

class DirectTlsStream final : public vless::DirectSwitchableStream {
 public:
  // `tls` has completed its handshake.
  explicit DirectTlsStream(std::unique_ptr<tls::TlsClientStream> tls) : _tls(std::move(tls)) {}

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override;
  void close() override;

  [[nodiscard]] Result<> switchWritesToDirect() override;
  [[nodiscard]] Result<std::vector<uint8_t>> switchReadsToDirect() override;
  void readsStayLayered() override { _tls->readAhead(); }

 private:
  std::unique_ptr<tls::TlsClientStream> _tls;
  bool _writesDirect = false;
  bool _readsDirect = false;
};

}  // namespace velmo::proxycore::outbound
