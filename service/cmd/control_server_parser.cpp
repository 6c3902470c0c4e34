#include "service/cmd/control_server_parser.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "service/cmd/request_decoding.hpp"

namespace velmo::cmd {
namespace {

void keepFirst(std::optional<std::string>& slot, boost::beast::string_view value) {
  if (!slot) slot.emplace(value.data(), value.size());
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

RequestParser::RequestParser() {
  header_limit(kHeaderLimit);
  // The body is cut at kBodyLimit by `keep`, which still hands on what came before the cut.
  body_limit(boost::none);
}

RequestHead RequestParser::head() const {
  return RequestHead{_method, _target, view(_origin), view(_authorization)};
}

bool RequestParser::expectsContinue() const {
  return _expect && boost::beast::iequals(*_expect, "100-continue");
}

void RequestParser::on_request_impl(verb method, string_view methodText, string_view target, int,
                                    error_code&) {
  _method.assign(methodText.data(), methodText.size());
  _target.assign(target.data(), target.size());
  _isHead = method == verb::head;
}

void RequestParser::on_field_impl(field name, string_view, string_view value, error_code&) {
  switch (name) {
    case field::origin:
      keepFirst(_origin, value);
      break;
    case field::authorization:
      keepFirst(_authorization, value);
      break;
    case field::expect:
      keepFirst(_expect, value);
      break;
    default:
      break;
  }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  _declaredLength = length;
}

std::size_t RequestParser::on_body_impl(string_view piece, error_code& ec) { return keep(piece, ec); }

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view piece, error_code& ec) {
  return keep(piece, ec);
}

std::size_t RequestParser::keep(string_view piece, error_code& ec) {
  const std::size_t room = kBodyLimit - _body.size();
  const std::size_t taken = std::min(room, piece.size());
  // Grown by hand: the string's own doubling would take up to twice the limit.
  if (_body.size() + taken > _body.capacity()) {
    _body.reserve(std::min(kBodyLimit, std::max(_body.size() + taken, 2 * _body.capacity())));
  }
  _body.append(piece.data(), taken);
  // A declared length beyond the limit stops the read as soon as the limit is reached, without waiting for
  // bytes that would be cut anyway.
  const bool declaredBeyond = _declaredLength && *_declaredLength > kBodyLimit && _body.size() == kBodyLimit;
  if (taken < piece.size() || declaredBeyond) ec = boost::beast::http::error::body_limit;
  return taken;
}

}  // namespace velmo::cmd
