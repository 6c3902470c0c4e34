#pragma once
// A REALITY session whose first plaintext byte has already been read, to tell VLESS (version byte 0)
// from XHTTP's HTTP/2 preface on a port that serves both. The byte is handed out again first; Vision can
// still switch the session to direct copy, since the byte was read before any Vision frame.

#include <cstdint>
#include <memory>
#include <optional>

#include "lab/reality/reality_session_stream.hpp"
#include "proxycore/vless/direct_switchable_stream.hpp"

namespace velmo::lab::proxy_node {

class PeekedSessionStream final : public proxycore::vless::DirectSwitchableStream {
 public:
  PeekedSessionStream(std::unique_ptr<reality::RealitySessionStream> inner, uint8_t first)
      : _inner(std::move(inner)), _first(first) {}

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    if (_first && !out.empty()) {
      out[0] = *_first;
      _first.reset();
      co_return size_t{1};
    }
    co_return co_await _inner->readSome(out);
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    co_return co_await _inner->write(data);
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override {
    co_return co_await _inner->shutdown();
  }
  void close() override { _inner->close(); }

  [[nodiscard]] Result<> switchWritesToDirect() override { return _inner->switchWritesToDirect(); }
  [[nodiscard]] Result<std::vector<uint8_t>> switchReadsToDirect() override {
    auto rest = _inner->switchReadsToDirect();
    if (rest && _first) {
      rest->insert(rest->begin(), *_first);
      _first.reset();
    }
    return rest;
  }
  void readsStayLayered() override { _inner->readsStayLayered(); }

 private:
  std::unique_ptr<reality::RealitySessionStream> _inner;
  std::optional<uint8_t> _first;
};

}  // namespace velmo::lab::proxy_node
