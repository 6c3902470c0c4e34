#pragma once
// A ByteStream whose two directions travel on different HTTP requests (stream-up and packet-up): reads
// come from the download side, writes go to the upload side.

#include <functional>
#include <memory>

#include "proxycore/stream/byte_stream.hpp"

namespace velmo::proxycore::xhttp {

class SplitStream final : public ByteStream {
 public:
  SplitStream(std::shared_ptr<ByteStream> reader, std::shared_ptr<ByteStream> writer,
              std::function<void()> onDestroy = {})
      : _reader(std::move(reader)), _writer(std::move(writer)), _onDestroy(std::move(onDestroy)) {}
  // Dropping a half lets it finish what was ended cleanly; `onDestroy` stops the helpers (a drain, an
  // uploader) that share a half and would otherwise keep it alive.
  ~SplitStream() override {
    if (_onDestroy) _onDestroy();
  }

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    co_return co_await _reader->readSome(out);
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    co_return co_await _writer->write(data);
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override {
    co_return co_await _writer->shutdown();
  }
  void close() override {
    _reader->close();
    _writer->close();
  }

 private:
  std::shared_ptr<ByteStream> _reader;
  std::shared_ptr<ByteStream> _writer;
  std::function<void()> _onDestroy;
};

}  // namespace velmo::proxycore::xhttp
