#include "client/lib/l10n/user_message.hpp"

namespace velmo::client {

UserMessage UserMessage::fromText(QString text) {
  UserMessage message;
  message._text = std::move(text);
  return message;
}

UserMessage UserMessage::fromError(AppError error, std::optional<QString> detail) {
  UserMessage message;
  message._error = error;
  if (error == AppError::connectFailed) message._detail = std::move(detail);
  return message;
}

}  // namespace velmo::client
