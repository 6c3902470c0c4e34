/*
 * Turns an Answer into an HTTP/1.1 response and decides whether a failed head read gets an answer
 * at all.
 */
#include "service/cmd/control_server_session.hpp"

#include <boost/beast/http/error.hpp>

namespace velmo::cmd {

namespace http = boost::beast::http;

Response toResponse(const Answer& answer, bool head, bool keepAlive) {
  Response response{static_cast<http::status>(answer.status), 11};
  if (!answer.contentType.empty()) response.set(http::field::content_type, answer.contentType);
  if (answer.nosniff) response.set("X-Content-Type-Options", "nosniff");
  if (!answer.allow.empty()) response.set(http::field::allow, answer.allow);
  // The length is that of the full body even for HEAD, whose response has a GET's headers but no
  // body.
  response.content_length(answer.body.size());
  if (!head) response.body() = answer.body;
  response.keep_alive(keepAlive);
  return response;
}

std::optional<Answer> answerToUnreadableHead(const boost::system::error_code& error) {
  // Tested first because this error is in the same category as the syntax errors below and would
  // otherwise become a plain bad request.
  if (error == http::error::header_limit) return textAnswer(431, "request header fields too large");
  // A request that is not HTTP gets one answer; a closed, reset or silent connection gets none.
  if (error.category() == http::make_error_code(http::error::bad_method).category() &&
      error != http::error::end_of_stream && error != http::error::partial_message) {
    return badRequest();
  }
  return std::nullopt;
}

}  // namespace velmo::cmd
