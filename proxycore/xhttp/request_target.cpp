/*
 * Cuts a request path into views of its session id and sequence text, and separately turns
 * sequence text into a number; the views point into the caller's buffer, which must outlive them.
 */
#include "proxycore/xhttp/request_target.hpp"

#include <charconv>

namespace velmo::proxycore::xhttp {

std::optional<RequestTarget> matchRequestTarget(std::string_view path, std::string_view prefix) {
  if (const size_t question = path.find('?'); question != std::string_view::npos)
    path = path.substr(0, question);
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  RequestTarget target;
  const size_t slash = rest.find('/');
  // Without a slash, npos makes this take all of `rest`: "abc" gives sessionId "abc" and an empty
  // seq.
  target.sessionId = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    rest = rest.substr(slash + 1);
    target.seq = rest.substr(0, rest.find('/'));
  }
  return target;
}

std::optional<uint64_t> parseSeq(std::string_view text) {
  uint64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12a" stops at the "a", so the end check rejects it; 2^64 fails as out of range.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace velmo::proxycore::xhttp
