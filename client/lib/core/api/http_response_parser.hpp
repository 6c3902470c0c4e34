#pragma once
// Reads one HTTP/1.1 response from the bytes of a connection as they arrive: the status line, the
// header block and a body framed by Content-Length, by chunks or by the end of the connection.
// Interim 1xx answers are skipped. The client asks for no content coding, so a coded body is refused.

#include <QByteArray>
#include <optional>

namespace velmo::client {

class HttpResponseParser {
 public:
  enum class State { reading, complete, malformed, tooLarge };

  explicit HttpResponseParser(qint64 maxBodyBytes) : _maxBodyBytes(maxBodyBytes) {}

  // Takes the next bytes of the connection; gives the state after them.
  State feed(const QByteArray& bytes);
  // The connection ended: a body framed by the end is complete now, any other unfinished one is not.
  State close();

  [[nodiscard]] State state() const { return _state; }
  [[nodiscard]] int status() const { return _status; }
  [[nodiscard]] const QByteArray& body() const { return _body; }
  // Why the answer is malformed or refused.
  [[nodiscard]] const QByteArray& problem() const { return _problem; }

 private:
  enum class Framing { length, chunked, untilClose, none };
  enum class Step { head, body, chunkSize, chunkData, chunkEnd, trailers };

  void run();
  bool readHead();
  bool readBody();
  bool readChunkSize();
  bool readChunkData();
  bool readLineEnd();
  bool readTrailers();
  bool append(const QByteArray& bytes);
  void fail(State state, QByteArray problem);
  // The next line without its line end, or none when it has not arrived whole.
  std::optional<QByteArray> takeLine();

  qint64 _maxBodyBytes;
  State _state = State::reading;
  Step _step = Step::head;
  Framing _framing = Framing::none;
  QByteArray _buffer;
  int _status = 0;
  qint64 _remaining = 0;
  QByteArray _body;
  QByteArray _problem;
};

}  // namespace velmo::client
