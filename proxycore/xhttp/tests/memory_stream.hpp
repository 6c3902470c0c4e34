#pragma once
// A ByteStream that delivers fixed bytes in pieces and records what is written. Once the input is used up,
// reads wait until close(), as a peer that sent everything and now listens would: the other side gets
// to answer before the connection ends. Lets tests and fuzzers speak raw HTTP/2 without sockets.

#include <algorithm>
#include <vector>

#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/stream/signal.hpp"

namespace velmo::proxycore::xhttp::testing {

class MemoryStream final : public ByteStream {
 public:
  MemoryStream(const boost::asio::any_io_executor& executor, std::vector<uint8_t> input, size_t piece,
               std::shared_ptr<std::vector<uint8_t>> output)
      : _input(std::move(input)),
        _piece(std::max<size_t>(piece, 1)),
        _output(std::move(output)),
        _closing(executor) {}

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    while (!_closed && _offset == _input.size()) co_await _closing.wait();
    if (_closed) co_return fail("memory stream closed", ErrorKind::networkOperation);
    const size_t n = std::min({out.size(), _piece, _input.size() - _offset});
    std::copy_n(_input.begin() + static_cast<ptrdiff_t>(_offset), n, out.begin());
    _offset += n;
    co_return n;
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    if (_closed) co_return fail("memory stream closed", ErrorKind::networkOperation);
    _output->insert(_output->end(), data.begin(), data.end());
    co_return Result<>{};
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override { co_return Result<>{}; }
  void close() override {
    _closed = true;
    _closing.notify();
  }

 private:
  std::vector<uint8_t> _input;
  size_t _offset = 0;
  size_t _piece;
  std::shared_ptr<std::vector<uint8_t>> _output;
  bool _closed = false;
  Signal _closing;
};

}  // namespace velmo::proxycore::xhttp::testing
