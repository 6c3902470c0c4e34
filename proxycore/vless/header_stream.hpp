#pragma once
// A VLESS connection's bytes on its outer stream. The header this side sends (the request on the
// client, "00 00" on the server) goes out in the same write as the first payload, and the client takes
// the server's response header off the front of what it reads. Vision sits on top of this, so the
// switch to direct copy passes through to the outer layer, which must offer it.

#include <memory>
#include <vector>

#include "proxycore/vless/direct_switchable_stream.hpp"

namespace velmo::proxycore::vless {

class HeaderStream final : public DirectSwitchableStream {
 public:
  struct Setup {
    std::vector<uint8_t> writePrefix;   // sent before the first write's bytes, in one outer write
    std::vector<uint8_t> readLeftover;  // already read from the outer stream, handed up first
    bool expectResponseHeader = false;  // client side: the stream starts with the server's response header
  };
  HeaderStream(std::unique_ptr<ByteStream> outer, Setup setup);

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override;
  // An empty write sends the pending header alone, and is a no-op afterwards.
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override;
  void close() override;

  [[nodiscard]] Result<> switchWritesToDirect() override;
  [[nodiscard]] Result<std::vector<uint8_t>> switchReadsToDirect() override;
  void readsStayLayered() override {
    if (_direct) _direct->readsStayLayered();
  }

  // Whether the outer layer can switch to direct copy (TLS or REALITY right on TCP).
  [[nodiscard]] bool canSwitchToDirect() const noexcept { return _direct != nullptr; }

 private:
  [[nodiscard]] boost::asio::awaitable<Result<>> readResponseHeader(std::span<uint8_t> buffer);

  std::unique_ptr<ByteStream> _outer;
  DirectSwitchableStream* _direct;
  std::vector<uint8_t> _writePrefix;
  bool _prefixPending;
  std::vector<uint8_t> _leftover;
  size_t _leftoverOffset = 0;
  bool _awaitingResponse;
};

}  // namespace velmo::proxycore::vless
