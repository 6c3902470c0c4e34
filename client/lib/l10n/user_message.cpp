/*
 * Builds a message from either a text or an error kind and turns it into a string only in
 * localize, so a stored message follows a change of catalog.
 */
#include "client/lib/l10n/user_message.hpp"

#include "client/lib/l10n/app_localizations.hpp"

namespace velmo::client {

UserMessage UserMessage::fromText(QString text) {
  UserMessage message;
  message._text = std::move(text);
  return message;
}

UserMessage UserMessage::fromError(AppError error, std::optional<QString> detail) {
  UserMessage message;
  message._error = error;
  // Dropping the detail for other kinds also keeps it from making two otherwise equal messages
  // compare unequal.
  if (error == AppError::connectFailed) message._detail = std::move(detail);
  return message;
}

QString UserMessage::localize(const AppLocalizations& catalog) const {
  if (!_error) return _text.value_or(QString());
  if (*_error == AppError::connectFailed) return catalog.connectFailedPrefix() + _detail.value_or(QString());
  return catalog.errorText(*_error);
}

}  // namespace velmo::client
