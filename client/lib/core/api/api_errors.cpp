/*
 * Gives the API client's exceptions their texts while they are constructed, and turns a caught
 * exception back into a short type name for logs.
 */
#include "client/lib/core/api/api_errors.hpp"

#include "client/lib/core/storage/secret_backend.hpp"

namespace velmo::client {

// The parameters are moved into the members first, so _what is built from _error and _message;
// this relies on _what being declared after them. Example: 404, "not_found", "no device" gives
// "ApiException(404, not_found): no device".
ApiException::ApiException(int statusCode, QString error, QString message)
    : _statusCode(statusCode),
      _error(std::move(error)),
      _message(std::move(message)),
      _what(QStringLiteral("ApiException(%1, %2): %3").arg(statusCode).arg(_error, _message).toUtf8()) {}

namespace {

QString kindName(NetworkException::Kind kind) {
  switch (kind) {
    case NetworkException::Kind::socket:
      return QStringLiteral("socket");
    case NetworkException::Kind::tls:
      return QStringLiteral("tls");
    case NetworkException::Kind::timeout:
      return QStringLiteral("timeout");
    case NetworkException::Kind::http:
      return QStringLiteral("http");
    case NetworkException::Kind::other:
      break;
  }
  return QStringLiteral("network");
}

}  // namespace

NetworkException::NetworkException(Kind kind, const QString& text)
    : std::runtime_error((kindName(kind) + QStringLiteral(" error: ") + text).toStdString()), _kind(kind) {}

// Casts run from top to bottom and the first match wins, so a more derived type must be tested
// before its base. A std::invalid_argument, such as api_paths throws, is reported as "LogicError".
QString failureTypeName(const std::exception& failure) {
  if (dynamic_cast<const ApiException*>(&failure)) return QStringLiteral("ApiException");
  if (dynamic_cast<const FormatException*>(&failure)) return QStringLiteral("FormatException");
  if (dynamic_cast<const NetworkException*>(&failure)) return QStringLiteral("NetworkException");
  if (dynamic_cast<const SecureStoreException*>(&failure)) return QStringLiteral("SecureStoreException");
  if (dynamic_cast<const std::logic_error*>(&failure)) return QStringLiteral("LogicError");
  return QStringLiteral("Exception");
}

}  // namespace velmo::client
