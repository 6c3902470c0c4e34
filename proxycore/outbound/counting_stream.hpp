/*
 * Owns another stream, forwards calls to it and adds the bytes of successful transfers to shared
 * counters. The template does this for either stream interface, and CountingDirectStream adds the
 * calls that switch a direction to direct copy.
 */
#pragma once
// Counts the bytes through a stream into the outbound's traffic statistics. The direct-switchable form
// passes Vision's switch on to the layer beneath, so bytes copied directly are counted as well.

#include <memory>

#include "proxycore/outbound/outbound_traffic.hpp"
#include "proxycore/vless/direct_switchable_stream.hpp"

namespace velmo::proxycore::outbound {

template <typename Base>
class Counting : public Base {
 public:
  Counting(std::unique_ptr<Base> inner, std::shared_ptr<OutboundTraffic> traffic)
      : _inner(std::move(inner)), _traffic(std::move(traffic)) {}

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    auto count = co_await _inner->readSome(out);
    // The end of the stream arrives as a count of zero and adds nothing.
    if (count) _traffic->addDownlink(*count);
    co_return count;
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    auto written = co_await _inner->write(data);
    // The result carries no length, so success counts the whole span and a failed write counts
    // nothing, even if part of it went out.
    if (written) _traffic->addUplink(data.size());
    co_return written;
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override {
    co_return co_await _inner->shutdown();
  }
  void close() override { _inner->close(); }

 protected:
  std::unique_ptr<Base> _inner;
  std::shared_ptr<OutboundTraffic> _traffic;
};

using CountingStream = Counting<ByteStream>;

class CountingDirectStream final : public Counting<vless::DirectSwitchableStream> {
 public:
  using Counting::Counting;

  [[nodiscard]] Result<> switchWritesToDirect() override { return _inner->switchWritesToDirect(); }
  [[nodiscard]] Result<std::vector<uint8_t>> switchReadsToDirect() override {
    auto leftover = _inner->switchReadsToDirect();
    // These bytes reach the caller here and not through readSome, so they have to be counted
    // separately.
    if (leftover) _traffic->addDownlink(leftover->size());
    return leftover;
  }
  void readsStayLayered() override { _inner->readsStayLayered(); }
};

}  // namespace velmo::proxycore::outbound
