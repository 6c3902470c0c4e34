/*
 * Wraps the start of a stream in padded frames and unwraps them at the other end.
 * VisionWriter::encode cuts a write into buffers, shows them to the traffic filter, and frames the
 * pieces until the filter's findings end the padding; later data passes unchanged.
 * VisionReader::decode reverses this with a state machine that carries on across reads, then
 * filters the recovered content. Both depend on earlier calls, so data must be handed over in
 * stream order, with finish called at the end of the stream.
 */
#include "proxycore/vless/vision_padding.hpp"

#include <algorithm>
#include <limits>

#include "common/secure_random.hpp"

namespace velmo::proxycore::vless {
namespace {

constexpr std::array<uint8_t, 3> kApplicationData{0x17, 0x03, 0x03};
// Applications hand the reference writer buffers of this size; the padding decisions count buffers.
constexpr size_t kBufferSize = 8192;

// Six bytes are a five-byte record header and at least one byte of body.
bool startsWithApplicationData(std::span<const uint8_t> bytes) {
  return bytes.size() >= 6 && std::ranges::equal(bytes.first(3), kApplicationData);
}

// The spans point into `data` and copy nothing, so `data` must outlive them. 20000 bytes give
// 8192, 8192 and 3616; empty data gives no buffers.
std::vector<std::span<const uint8_t>> splitBuffers(std::span<const uint8_t> data) {
  std::vector<std::span<const uint8_t>> buffers;
  for (size_t at = 0; at < data.size(); at += kBufferSize) {
    buffers.push_back(data.subspan(at, std::min(kBufferSize, data.size() - at)));
  }
  return buffers;
}

// A buffer too big for one frame splits at its last application-data record start, so that the record
// that finishes the handshake phase tends to begin a frame of its own.
std::vector<std::span<const uint8_t>> reshape(const std::vector<std::span<const uint8_t>>& buffers) {
  std::vector<std::span<const uint8_t>> pieces;
  for (auto buffer : buffers) {
    if (buffer.size() < kVisionMaxContentAndPadding) {
      pieces.push_back(buffer);
      continue;
    }
    size_t split = kBufferSize / 2;
    const auto found = std::ranges::find_end(buffer, kApplicationData);
    if (!found.empty()) {
      const auto at = static_cast<size_t>(found.begin() - buffer.begin());
      // Only the last match counts. In a full 8192-byte buffer a match at 6000 gives pieces of
      // 6000 and 2192 bytes, while one at 10 is too early and leaves the split at 4096.
      if (at >= 21 && at <= kVisionMaxContentAndPadding) split = at;
    }
    pieces.push_back(buffer.first(split));
    pieces.push_back(buffer.subspan(split));
  }
  return pieces;
}

}  // namespace

VisionRandom secureVisionRandom() {
  // Bounds 0 and 1 are answered first, because 0 - 1 would wrap to the largest uint32_t.
  return [](uint32_t bound) -> uint32_t { return bound <= 1 ? 0 : secureRandomBetween(0, bound - 1); };
}

bool isCompleteApplicationData(std::span<const uint8_t> data) {
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 5 || !std::ranges::equal(data.subspan(at, 3), kApplicationData)) return false;
    const size_t length = static_cast<size_t>(data[at + 3] << 8 | data[at + 4]);
    // The header check above keeps this subtraction from wrapping. For 17 03 03 00 02 and two body
    // bytes, `at` moves to 7 and the walk succeeds; with one body byte, 1 < 2 rejects it.
    if (length == 0 || data.size() - at - 5 < length) return false;
    at += 5 + length;
  }
  return true;
}

VisionWriter::VisionWriter(const UserId& user, VisionTrafficState& state, VisionPaddingSeed seed,
                           VisionRandom random)
    : _user(user.bytes()), _state(state), _seed(seed), _random(std::move(random)) {}

void VisionWriter::appendFrame(std::vector<uint8_t>& out, VisionCommand command,
                               std::span<const uint8_t> content, bool longPadding) {
  const auto contentLength = static_cast<int64_t>(content.size());
  int64_t padding = 0;
  if (contentLength < _seed.longThreshold && longPadding) {
    // Content and padding together come to the draw plus longBase, which hides the content's
    // length: with a base of 900 and a draw of 100, 300 bytes of content get 700 of padding.
    padding = int64_t{_random(_seed.longRandom)} + _seed.longBase - contentLength;
  } else {
    padding = _random(_seed.shortRandom);
  }
  // Content longer than the drawn total would make the padding negative, hence the lower bound.
  // The upper bound keeps the frame within what startFrame accepts, and needs content no longer
  // than that limit, which is why encode reshapes first.
  padding =
      std::clamp<int64_t>(padding, 0, static_cast<int64_t>(kVisionMaxContentAndPadding) - contentLength);

  if (!_userSent) {
    out.insert(out.end(), _user.begin(), _user.end());
    _userSent = true;
  }
  out.push_back(static_cast<uint8_t>(command));
  out.push_back(static_cast<uint8_t>(contentLength >> 8));
  out.push_back(static_cast<uint8_t>(contentLength));
  out.push_back(static_cast<uint8_t>(padding >> 8));
  out.push_back(static_cast<uint8_t>(padding));
  out.insert(out.end(), content.begin(), content.end());
  out.insert(out.end(), static_cast<size_t>(padding), 0);
}

VisionWriter::Output VisionWriter::encode(std::span<const uint8_t> data) {
  Output out;
  const auto buffers = splitBuffers(data);
  // Filtering comes before the padding check, so it goes on after padding has ended, and before
  // framing, because the choices below read what it found.
  for (auto buffer : buffers) {
    if (_state.packetsToFilter <= 0 || _state.filter(buffer)) break;
  }
  if (!_padding) {
    out.bytes.assign(data.begin(), data.end());
    return out;
  }
  // An empty write still yields a frame of padding alone, preceded by the user id if that has not
  // been sent, and leaves padding on.
  if (data.empty()) {
    appendFrame(out.bytes, VisionCommand::continuePadding, {}, true);
    return out;
  }

  const bool complete = isCompleteApplicationData(data);
  const auto pieces = reshape(buffers);
  const auto finalCommand = [&] { return _state.enableXtls ? VisionCommand::direct : VisionCommand::end; };
  bool longPadding = _state.isTls;
  out.bytes.reserve(data.size() + pieces.size() * (21 + 1400));
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    const auto piece = pieces[i];
    // The first write of nothing but whole application-data records ends the handshake's padding.
    if (_state.isTls && complete && startsWithApplicationData(piece)) {
      if (_state.enableXtls) out.switchToDirect = true;
      appendFrame(out.bytes, last ? finalCommand() : VisionCommand::continuePadding, piece, true);
      _padding = false;
      longPadding = false;
      continue;
    }
    // Not TLS: padding ends one buffer early, which earlier Vision receivers rely on.
    if (!_state.isTls12OrAbove && _state.packetsToFilter <= 1) {
      _padding = false;
      appendFrame(out.bytes, VisionCommand::end, piece, longPadding);
      // The end frame tells the reader that nothing after it is padded, so the remaining pieces
      // follow as they are.
      for (size_t rest = i + 1; rest < pieces.size(); ++rest) {
        out.bytes.insert(out.bytes.end(), pieces[rest].begin(), pieces[rest].end());
      }
      break;
    }
    // Padding can already be off here when an earlier piece of this write began with a record.
    // That piece went out as continuePadding, so the last one must carry the final command.
    const auto command = last && !_padding ? finalCommand() : VisionCommand::continuePadding;
    appendFrame(out.bytes, command, piece, longPadding);
  }
  return out;
}

VisionReader::VisionReader(const UserId& user, VisionTrafficState& state)
    : _user(user.bytes()), _state(state) {}

// Decodes the five header bytes: 00 01 2C 00 64 is command 0 with 300 bytes of content and 100 of
// padding. A frame without content goes straight to its padding.
Result<> VisionReader::startFrame() {
  if (_header[0] > static_cast<uint8_t>(VisionCommand::direct)) {
    return fail("bad Vision padding command " + std::to_string(_header[0]));
  }
  _command = static_cast<VisionCommand>(_header[0]);
  _remainingContent = static_cast<size_t>(_header[1] << 8 | _header[2]);
  _remainingPadding = static_cast<size_t>(_header[3] << 8 | _header[4]);
  if (_remainingContent + _remainingPadding > kVisionMaxContentAndPadding) {
    return fail("oversize Vision frame: " + std::to_string(_remainingContent) + " content and " +
                std::to_string(_remainingPadding) + " padding bytes");
  }
  _phase = _remainingContent > 0 ? Phase::content : Phase::padding;
  return {};
}

Result<> VisionReader::unpad(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  size_t at = 0;
  if (_phase == Phase::initial) {
    // 21 bytes are the 16-byte id and one frame header. Data that does not open with the id is
    // taken as unpadded and passed on whole.
    if (data.size() < 21 || !std::equal(_user.begin(), _user.end(), data.begin())) {
      out.insert(out.end(), data.begin(), data.end());
      return {};
    }
    at = _user.size();
    _phase = Phase::header;
    _headerFill = 0;
  }
  while (at < data.size()) {
    switch (_phase) {
      case Phase::header:
        _header[_headerFill++] = data[at++];
        if (_headerFill == _header.size()) {
          if (auto started = startFrame(); !started) return started;
        }
        break;
      case Phase::content: {
        const size_t n = std::min(_remainingContent, data.size() - at);
        out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at),
                   data.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
        _remainingContent -= n;
        if (_remainingContent == 0) _phase = Phase::padding;
        break;
      }
      case Phase::padding: {
        const size_t n = std::min(_remainingPadding, data.size() - at);
        at += n;
        _remainingPadding -= n;
        break;
      }
      case Phase::initial:
        break;
    }
    // Tested after each step and not only in the padding case, so a frame with no padding ends
    // with its last content byte instead of waiting for another read.
    const bool frameDone = _phase == Phase::padding && _remainingPadding == 0;
    if (frameDone && _command == VisionCommand::continuePadding) {
      _phase = Phase::header;
      _headerFill = 0;
    } else if (frameDone) {
      // Whatever follows an end or direct frame is no longer padded.
      _phase = Phase::initial;
      _finished = _command;
      out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at), data.end());
      return {};
    }
  }
  return {};
}

Result<VisionReader::Output> VisionReader::decode(std::span<const uint8_t> buffer) {
  Output out;
  std::vector<uint8_t> joined;
  // `buffer` is pointed at `joined` here, so `joined` has to live until the function returns.
  if (!_heldStart.empty()) {
    joined = std::move(_heldStart);
    _heldStart.clear();
    joined.insert(joined.end(), buffer.begin(), buffer.end());
    buffer = joined;
  }
  if (_withinPadding || _state.packetsToFilter > 0) {
    // The user id must arrive whole to be recognised; a first read cut short of it waits for more.
    const size_t compared = std::min(buffer.size(), _user.size());
    // Ten bytes that match the start of the id are held back; ten that differ go through at once.
    // _seenData stays false while bytes are held, so the test repeats on the joined data.
    if (!_seenData && buffer.size() < 21 &&
        std::equal(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(compared), _user.begin())) {
      _heldStart.assign(buffer.begin(), buffer.end());
      return out;
    }
    _seenData = _seenData || !buffer.empty();
    _finished.reset();
    if (auto unpadded = unpad(buffer, out.content); !unpadded) return fail(unpadded.error());
    if (_finished) {
      _withinPadding = false;
      out.switchToDirect = *_finished == VisionCommand::direct;
    } else if (_phase != Phase::initial) {
      // A frame or header is still open, so the next read must be unpadded even if packetsToFilter
      // has run out by then.
      _withinPadding = true;
    }
  } else {
    out.content.assign(buffer.begin(), buffer.end());
  }
  if (_state.packetsToFilter > 0 && !out.content.empty()) _state.filter(out.content);
  return out;
}

Result<std::vector<uint8_t>> VisionReader::finish() {
  // Ending while a header is awaited also counts as cut off, since a continuePadding frame
  // promises another. In the initial phase, held bytes never grew into a frame and are returned as
  // plain data.
  if (_phase != Phase::initial) return fail("Vision frame cut off by the end of the stream");
  return std::move(_heldStart);
}

}  // namespace velmo::proxycore::vless
