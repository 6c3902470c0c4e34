#pragma once
// Errors are values. An Error carries its full text and the kind of its innermost cause, so a caller
// many layers up can still tell "no internet" or "a socket operation failed" from any other failure.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmo {

enum class ErrorKind {
  other,
  noInternet,        // no usable default route for the node's address family
  networkOperation,  // a socket dial, listen, read or write failed
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::other) : _text(std::move(text)), _kind(kind) {}

  // A failed OS call: "<operation>: <system message>".
  static Error system(std::string_view operation, std::error_code code, ErrorKind kind = ErrorKind::other);
  static Error fromErrno(std::string_view operation, int errnoValue, ErrorKind kind = ErrorKind::other);

  // "<context>: <inner text>", keeping the inner kind.
  [[nodiscard]] Error wrap(std::string_view context) const&;
  [[nodiscard]] Error wrap(std::string_view context) &&;

  [[nodiscard]] const std::string& text() const noexcept { return _text; }
  [[nodiscard]] ErrorKind kind() const noexcept { return _kind; }
  [[nodiscard]] bool is(ErrorKind kind) const noexcept { return _kind == kind; }

 private:
  std::string _text;
  ErrorKind _kind;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::other) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace velmo
