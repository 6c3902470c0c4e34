#pragma once
// The server's side of an XHTTP session upload: either the one streaming stream-up POST body, or the
// packet-up POST bodies put back in seq order. Read by the session's ByteStream.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/stream/signal.hpp"

namespace velmo::proxycore::xhttp {

class UploadQueue final : public ByteStream {
 public:
  // More than `maxBufferedPosts` waiting bodies tear the session down; a push of a body the reader can take
  // next waits while `maxBufferedBytes` are waiting already.
  UploadQueue(const boost::asio::any_io_executor& executor, size_t maxBufferedPosts, size_t maxBufferedBytes);

  [[nodiscard]] boost::asio::awaitable<Result<>> push(uint64_t seq, std::vector<uint8_t> body);
  [[nodiscard]] Result<> attach(std::shared_ptr<ByteStream> upload);
  [[nodiscard]] bool attached() const noexcept { return _stream != nullptr; }

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override;
  void close() override;

 private:
  size_t _maxBufferedPosts;
  size_t _maxBufferedBytes;
  std::map<uint64_t, std::vector<uint8_t>> _waiting;
  size_t _waitingBytes = 0;
  uint64_t _next = 0;
  std::vector<uint8_t> _current;
  size_t _currentOffset = 0;
  std::shared_ptr<ByteStream> _stream;
  std::optional<Error> _failure;
  Signal _readable;
  Signal _space;
};

}  // namespace velmo::proxycore::xhttp
