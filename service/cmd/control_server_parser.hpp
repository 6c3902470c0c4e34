#pragma once
// The control API's request parser. It keeps only what the server looks at: the request line, the first
// Origin, Authorization and Expect values and the body up to the decoding limit. Nothing in it grows with
// the number of header fields, so a head costs at most its own size in memory.
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "service/cmd/control_api.hpp"

namespace velmo::cmd {

// The largest request head, request line included; the client's are a few hundred bytes.
inline constexpr uint32_t kHeaderLimit = 8192;

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser();

  // Valid once the head is parsed; the views point into the parser.
  [[nodiscard]] RequestHead head() const;
  [[nodiscard]] bool expectsContinue() const;
  [[nodiscard]] bool isHead() const { return _isHead; }

  // The body read so far, at most kBodyLimit bytes. When the body goes on beyond that, reading it stops
  // with http::error::body_limit and the rest stays unread.
  [[nodiscard]] std::string takeBody() { return std::move(_body); }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;
  using field = boost::beast::http::field;
  using verb = boost::beast::http::verb;

  void on_request_impl(verb method, string_view methodText, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field name, string_view nameText, string_view value, error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override;
  std::size_t on_body_impl(string_view piece, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view piece, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  std::size_t keep(string_view piece, error_code& ec);

  std::string _method;
  std::string _target;
  bool _isHead = false;
  std::optional<std::string> _origin;
  std::optional<std::string> _authorization;
  std::optional<std::string> _expect;
  boost::optional<std::uint64_t> _declaredLength;
  std::string _body;
};

}  // namespace velmo::cmd
