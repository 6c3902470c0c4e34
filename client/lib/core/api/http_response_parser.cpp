/*
 * Parses one HTTP response step by step from pieces of any size. feed() adds bytes to _buffer and
 * run() repeats the current step until it needs more bytes or the state leaves reading. The head
 * leads to a plain body or to chunks, which cycle through size, data and line end until a zero
 * size leads to the trailers. What a step can't use yet stays in _buffer for the next feed(). Once
 * the state is complete, malformed or tooLarge it no longer changes.
 */
#include "client/lib/core/api/http_response_parser.hpp"

#include <QList>
#include <algorithm>
#include <cctype>
#include <utility>

namespace velmo::client {

namespace {

// The whole header block of one response; more is taken as a broken or hostile peer.
constexpr qsizetype maxHeadBytes = 64 * 1024;
// Bounds how much takeLine() lets pile up while a chunk size, chunk end or trailer line has no
// line end yet.
constexpr qsizetype maxLineBytes = 8 * 1024;

// Digits only, so "+5" and "-1" are refused. At most 18 digits always fit a qint64, so the
// conversion can't overflow.
std::optional<qint64> decimal(const QByteArray& text) {
  if (text.isEmpty() || text.size() > 18) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return text.toLongLong();
}

// Fifteen hex digits are 60 bits and fit a qint64. A "0x" prefix is refused because x is no hex
// digit.
std::optional<qint64> hexadecimal(const QByteArray& text) {
  if (text.isEmpty() || text.size() > 15) return std::nullopt;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return text.toLongLong(nullptr, 16);
}

}  // namespace

// Bytes that come after the end of the answer are ignored.
HttpResponseParser::State HttpResponseParser::feed(const QByteArray& bytes) {
  if (_state != State::reading) return _state;
  _buffer += bytes;
  run();
  return _state;
}

HttpResponseParser::State HttpResponseParser::close() {
  if (_state != State::reading) return _state;
  // Only a body without a declared length may end this way. If 100 bytes were announced and 60
  // arrived, the answer is malformed.
  if (_step == Step::body && _framing == Framing::untilClose) {
    _state = State::complete;
  } else {
    fail(State::malformed, "connection closed before the answer was complete");
  }
  return _state;
}

void HttpResponseParser::fail(State state, QByteArray problem) {
  _state = state;
  _problem = std::move(problem);
}

// A step returns true when the next one can go on with what is in _buffer, and false when it needs
// more bytes or has set a final state.
void HttpResponseParser::run() {
  bool progress = true;
  while (progress && _state == State::reading) {
    switch (_step) {
      case Step::head:
        progress = readHead();
        break;
      case Step::body:
        progress = readBody();
        break;
      case Step::chunkSize:
        progress = readChunkSize();
        break;
      case Step::chunkData:
        progress = readChunkData();
        break;
      case Step::chunkEnd:
        progress = readLineEnd();
        break;
      case Step::trailers:
        progress = readTrailers();
        break;
    }
  }
}

// An empty result means either that more bytes are needed or that the line was too long; in the
// second case the state is already malformed. Callers just return false for both.
std::optional<QByteArray> HttpResponseParser::takeLine() {
  const qsizetype end = _buffer.indexOf('\n');
  if (end < 0) {
    if (_buffer.size() > maxLineBytes) fail(State::malformed, "line too long");
    return std::nullopt;
  }
  QByteArray line = _buffer.left(end);
  _buffer.remove(0, end + 1);
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

bool HttpResponseParser::readHead() {
  // The head ends at the first empty line, with or without its carriage return, wherever the reads
  // that brought it were split.
  const qsizetype bare = _buffer.indexOf("\n\n");
  // In "A: b\r\n\r\n" the match starts at the first line feed, so the head keeps the carriage
  // return after "b", which is chopped below, and three bytes are dropped as separator.
  const qsizetype withReturn = _buffer.indexOf("\n\r\n");
  const bool bareFirst = bare >= 0 && (withReturn < 0 || bare < withReturn);
  const qsizetype end = bareFirst ? bare : withReturn;
  const qsizetype separator = bareFirst ? 2 : 3;
  if (end < 0 || end > maxHeadBytes) {
    if (end > maxHeadBytes || _buffer.size() > maxHeadBytes) fail(State::malformed, "header block too large");
    return false;
  }
  const QByteArray head = _buffer.left(end);
  _buffer.remove(0, end + separator);
  QList<QByteArray> lines = head.split('\n');
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
  }

  // The reason phrase is optional, so two parts are enough: "HTTP/1.1 200" passes. The code must
  // be three digits and at least 100, which refuses "099".
  const QList<QByteArray> statusLine = lines.takeFirst().split(' ');
  std::optional<qint64> status;
  if (statusLine.size() >= 2 && statusLine[0].startsWith("HTTP/1.") && statusLine[1].size() == 3) {
    status = decimal(statusLine[1]);
  }
  if (!status || *status < 100) {
    fail(State::malformed, "not an HTTP/1.1 status line");
    return false;
  }

  std::optional<qint64> length;
  bool chunked = false;
  for (const QByteArray& line : lines) {
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
      fail(State::malformed, "header line without a name");
      return false;
    }
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
      const std::optional<qint64> parsed = decimal(value);
      // A repeated header is accepted if the values agree: 5 and 5 pass, 5 and 6 fail. A joined
      // value such as "5, 5" fails in decimal().
      if (!parsed || (length && *length != *parsed)) {
        fail(State::malformed, "unusable Content-Length");
        return false;
      }
      length = parsed;
    } else if (name == "transfer-encoding") {
      // A list such as "gzip, chunked" is refused too, since no other coding can be undone here.
      if (value.toLower() != "chunked") {
        fail(State::malformed, "unsupported Transfer-Encoding");
        return false;
      }
      chunked = true;
    } else if (name == "content-encoding" && value.toLower() != "identity") {
      fail(State::malformed, "unrequested Content-Encoding");
      return false;
    }
  }

  // _step is still head and the interim block has left _buffer, so the next pass reads the next
  // head. Length and chunked are local, so nothing from the interim headers carries over.
  if (*status < 200) {
    if (*status == 101) {
      fail(State::malformed, "unrequested protocol switch");
      return false;
    }
    return true;  // an interim answer: the real one follows
  }
  _status = static_cast<int>(*status);
  // These answers have no body in HTTP, whatever their headers announce, so waiting for one would
  // hang until the time limit.
  if (_status == 204 || _status == 304) {
    _state = State::complete;
    return false;
  }
  // Chunked framing wins over a Content-Length sent alongside, as HTTP/1.1 rules.
  if (chunked) {
    _framing = Framing::chunked;
    _step = Step::chunkSize;
    return true;
  }
  if (length) {
    // A declared length over the cap is refused before any of the body is stored. A length of 0
    // goes on to readBody(), which completes at once.
    if (*length > _maxBodyBytes) {
      fail(State::tooLarge, "answer body too large");
      return false;
    }
    _framing = Framing::length;
    _remaining = *length;
  } else {
    _framing = Framing::untilClose;
  }
  _step = Step::body;
  return true;
}

// The one place where _body grows, so the cap holds for every framing. A body of exactly
// _maxBodyBytes passes.
bool HttpResponseParser::append(const QByteArray& bytes) {
  if (_body.size() + bytes.size() > _maxBodyBytes) {
    fail(State::tooLarge, "answer body too large");
    return false;
  }
  _body += bytes;
  return true;
}

bool HttpResponseParser::readBody() {
  if (_framing == Framing::untilClose) {
    // Moves everything buffered into the body. Only close() can complete this framing, so there is
    // no progress to report.
    append(std::exchange(_buffer, {}));
    return false;
  }
  // With 10 bytes remaining and 4 buffered, 4 are taken and 6 remain for later calls. Bytes beyond
  // the length are left in _buffer.
  const qsizetype take = static_cast<qsizetype>(std::min<qint64>(_remaining, _buffer.size()));
  if (!append(_buffer.left(take))) return false;
  _buffer.remove(0, take);
  _remaining -= take;
  if (_remaining == 0) _state = State::complete;
  return false;
}

bool HttpResponseParser::readChunkSize() {
  const std::optional<QByteArray> line = takeLine();
  if (!line) return false;
  // Chunk extensions after a semicolon are dropped: "1a;x=y" is a chunk of 26 bytes.
  const qsizetype extension = line->indexOf(';');
  const std::optional<qint64> size = hexadecimal((extension < 0 ? *line : line->left(extension)).trimmed());
  if (!size) {
    fail(State::malformed, "unusable chunk size");
    return false;
  }
  if (*size == 0) {
    _step = Step::trailers;
    return true;
  }
  // Checked from the announced size, so an oversized chunk is refused before its data arrives.
  if (_body.size() + *size > _maxBodyBytes) {
    fail(State::tooLarge, "answer body too large");
    return false;
  }
  _remaining = *size;
  _step = Step::chunkData;
  return true;
}

bool HttpResponseParser::readChunkData() {
  const qsizetype take = static_cast<qsizetype>(std::min<qint64>(_remaining, _buffer.size()));
  if (!append(_buffer.left(take))) return false;
  _buffer.remove(0, take);
  _remaining -= take;
  if (_remaining > 0) return false;
  _step = Step::chunkEnd;
  return true;
}

// Chunk data must be followed directly by a line end. Any text before it means the data didn't
// match the announced size.
bool HttpResponseParser::readLineEnd() {
  const std::optional<QByteArray> line = takeLine();
  if (!line) return false;
  if (!line->isEmpty()) {
    fail(State::malformed, "chunk longer than its size");
    return false;
  }
  _step = Step::chunkSize;
  return true;
}

// Trailer lines are read and discarded until an empty one. Without trailers, the empty line right
// after the zero size completes the answer.
bool HttpResponseParser::readTrailers() {
  while (const std::optional<QByteArray> line = takeLine()) {
    if (line->isEmpty()) {
      _state = State::complete;
      return false;
    }
  }
  return false;
}

}  // namespace velmo::client
