// Feeds arbitrary bytes to the HTTP response parser, whole and one byte at a time: how the bytes are
// split across reads must not change the outcome, and a complete answer keeps within its limits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/lib/core/api/http_response_parser.hpp"

using velmo::client::HttpResponseParser;

namespace {

constexpr qint64 maxBody = 4096;

HttpResponseParser parse(const QByteArray& bytes, bool byteByByte) {
  HttpResponseParser parser(maxBody);
  if (byteByByte) {
    for (qsizetype i = 0; i < bytes.size() && parser.state() == HttpResponseParser::State::reading; ++i) {
      parser.feed(bytes.mid(i, 1));
    }
  } else {
    parser.feed(bytes);
  }
  parser.close();
  return parser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const HttpResponseParser whole = parse(bytes, false);
  const HttpResponseParser pieces = parse(bytes, true);
  if (whole.state() != pieces.state()) std::abort();
  if (whole.state() == HttpResponseParser::State::reading) std::abort();  // close() always decides
  if (whole.state() == HttpResponseParser::State::complete) {
    if (whole.status() != pieces.status() || whole.body() != pieces.body()) std::abort();
    if (whole.status() < 200 || whole.status() > 999 || whole.body().size() > maxBody) std::abort();
  }
  return 0;
}
