/*
 * Wraps written bytes in masked records and unwraps them on reading, until a direction is switched
 * and its bytes go straight to and from the socket. Reads collect raw bytes in _input, takeRecord
 * moves one record into _plaintext, and readSome serves the caller from there. The two directions
 * switch independently, and the flags for this live in the shared RecordStats, so a test holding
 * the pointer sees the same state the stream acts on. Whoever switches reads must first consume
 * the bytes returned by the switch, then call readSome again.
 */
#pragma once
// A stand-in for the outer TLS layer under Vision: records of [type][length: 2][masked body] on TCP,
// decoded one at a time, never ahead of what is handed up. A Vision switch at the wrong point garbles
// the stream, and a record sent after a direction went direct reaches the peer as inner bytes.

#include <memory>
#include <vector>

#include "proxycore/stream/tcp_stream.hpp"
#include "proxycore/vless/direct_switchable_stream.hpp"

namespace velmo::proxycore::vless::testing {

struct RecordStats {
  bool writesDirect = false;
  bool readsDirect = false;
  std::vector<uint8_t> plaintextRead;  // what came through records, before reads went direct
  // The direct counters cover socket traffic after a switch; leftovers returned by
  // switchReadsToDirect are not in them.
  size_t bytesWrittenDirect = 0;
  size_t bytesReadDirect = 0;
};

class RecordStream final : public DirectSwitchableStream {
 public:
  RecordStream(boost::asio::ip::tcp::socket socket, std::shared_ptr<RecordStats> stats)
      : _tcp(std::move(socket)), _stats(std::move(stats)) {}

  boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    if (_stats->readsDirect) {
      auto n = co_await _tcp.readSome(out);
      if (n) _stats->bytesReadDirect += *n;
      co_return n;
    }
    // A loop and not a single test, because an empty record decodes successfully yet leaves
    // nothing to hand up.
    while (_plaintextOffset == _plaintext.size()) {
      if (_closed) co_return size_t{0};
      if (auto record = takeRecord(); !record) {
        co_return fail(record.error());
      } else if (*record) {
        continue;
      }
      std::vector<uint8_t> buffer(16 * 1024);
      auto n = co_await _tcp.readSome(buffer);
      if (!n) co_return fail(n.error());
      // Only a close record counts as a clean end, so a bare end of the TCP connection is reported
      // as an error.
      if (*n == 0) co_return fail("record stream: connection ended without a close record");
      _input.insert(_input.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*n));
    }
    const size_t n = std::min(out.size(), _plaintext.size() - _plaintextOffset);
    std::copy_n(_plaintext.begin() + static_cast<ptrdiff_t>(_plaintextOffset), n, out.begin());
    _plaintextOffset += n;
    co_return n;
  }

  boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    if (_stats->writesDirect) {
      _stats->bytesWrittenDirect += data.size();
      co_return co_await _tcp.write(data);
    }
    std::vector<uint8_t> records;
    // 40000 bytes become records of 16384, 16384 and 7232 bytes, sent in one TCP write.
    for (size_t at = 0; at < data.size(); at += kMaxRecord) {
      const auto part = data.subspan(at, std::min(kMaxRecord, data.size() - at));
      appendRecord(records, kData, part);
    }
    co_return co_await _tcp.write(records);
  }

  boost::asio::awaitable<Result<>> shutdown() override {
    // Once writes are direct the peer no longer parses records and would take a close record for
    // data.
    if (!_stats->writesDirect) {
      std::vector<uint8_t> close;
      appendRecord(close, kClose, {});
      if (auto written = co_await _tcp.write(close); !written) co_return written;
    }
    co_return co_await _tcp.shutdown();
  }

  void close() override { _tcp.close(); }

  Result<> switchWritesToDirect() override {
    _stats->writesDirect = true;
    return {};
  }

  Result<std::vector<uint8_t>> switchReadsToDirect() override {
    // Order matters: the unread rest of the decoded record comes first, then the raw input behind
    // it, which is passed on without unmasking.
    std::vector<uint8_t> rest(_plaintext.begin() + static_cast<ptrdiff_t>(_plaintextOffset),
                              _plaintext.end());
    rest.insert(rest.end(), _input.begin() + static_cast<ptrdiff_t>(_inputOffset), _input.end());
    _plaintext.clear();
    _input.clear();
    _plaintextOffset = _inputOffset = 0;
    _stats->readsDirect = true;
    return rest;
  }

 private:
  // XOR with the same mask both hides and restores a body.
  static constexpr uint8_t kData = 0xC5, kClose = 0xC6, kMask = 0x5A;
  static constexpr size_t kMaxRecord = 16 * 1024;

  static void appendRecord(std::vector<uint8_t>& out, uint8_t type, std::span<const uint8_t> body) {
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.push_back(static_cast<uint8_t>(body.size()));
    for (uint8_t b : body) out.push_back(b ^ kMask);
  }

  // Decodes one record from the input if it is complete.
  Result<bool> takeRecord() {
    const size_t available = _input.size() - _inputOffset;
    if (available < 3) return false;
    const uint8_t* at = _input.data() + _inputOffset;
    const size_t length = static_cast<size_t>(at[1] << 8 | at[2]);
    // The type is checked before waiting for the body, so a misaligned stream fails at once and
    // does not wait on a meaningless length.
    if (at[0] != kData && at[0] != kClose)
      return fail("record stream: bad record type " + std::to_string(at[0]));
    if (available < 3 + length) return false;
    // Overwrites the previous record, so call this only when it has been fully handed up.
    _plaintext.clear();
    _plaintextOffset = 0;
    for (size_t i = 0; i < length; ++i) _plaintext.push_back(at[3 + i] ^ kMask);
    _stats->plaintextRead.insert(_stats->plaintextRead.end(), _plaintext.begin(), _plaintext.end());
    _closed = at[0] == kClose;
    _inputOffset += 3 + length;
    // This must come after the last use of `at`, which points into _input.
    if (_inputOffset == _input.size()) {
      _input.clear();
      _inputOffset = 0;
    }
    return true;
  }

  TcpStream _tcp;
  std::shared_ptr<RecordStats> _stats;
  std::vector<uint8_t> _input;
  size_t _inputOffset = 0;
  std::vector<uint8_t> _plaintext;
  size_t _plaintextOffset = 0;
  bool _closed = false;
};

}  // namespace velmo::proxycore::vless::testing
