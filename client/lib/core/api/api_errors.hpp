#pragma once
// Failures of the backend API client. They travel as exceptions, the client's convention:
// ApiException for HTTP answers outside 200..299, FormatException for answers that are not what a
// record expects, NetworkException for the HTTP client's own failures.

#include <QString>
#include <exception>
#include <stdexcept>

namespace velmo::client {

class ApiException : public std::exception {
 public:
  ApiException(int statusCode, QString error, QString message);

  [[nodiscard]] int statusCode() const { return _statusCode; }
  [[nodiscard]] const QString& error() const { return _error; }
  [[nodiscard]] const QString& message() const { return _message; }
  [[nodiscard]] const char* what() const noexcept override { return _what.constData(); }

 private:
  int _statusCode;
  QString _error;
  QString _message;
  QByteArray _what;
};

// A body or record that is not the expected JSON: wrong type, missing key, broken text.
class FormatException : public std::runtime_error {
 public:
  explicit FormatException(const QString& text) : std::runtime_error(text.toStdString()) {}
};

class NetworkException : public std::runtime_error {
 public:
  enum class Kind {
    socket,   // connect refused, host not found, connection reset
    tls,      // handshake or certificate
    timeout,  // connect or answer limit
    http,     // connection closed early, malformed response
    other,    // cancelled, unsupported URL: not a reason to try another endpoint
  };
  NetworkException(Kind kind, const QString& text);

  [[nodiscard]] Kind kind() const { return _kind; }
  // Whether the endpoint is to be treated as unreachable, so that the next one is tried.
  [[nodiscard]] bool unreachable() const { return _kind != Kind::other; }

 private:
  Kind _kind;
};

// The name of a failure's type, for log lines such as "login failed: NetworkException".
[[nodiscard]] QString failureTypeName(const std::exception& failure);

}  // namespace velmo::client
