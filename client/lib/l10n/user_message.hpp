#pragma once
// What a controller hands a screen when something went wrong: either a ready text (as a rule the
// backend's own message, shown verbatim) or an error kind shown in the active language.

#include <QString>
#include <optional>

#include "client/lib/l10n/app_error.hpp"

namespace velmo::client {

class AppLocalizations;

class UserMessage {
 public:
  [[nodiscard]] static UserMessage fromText(QString text);
  // `detail` is kept only for connectFailed, the one kind that shows one.
  [[nodiscard]] static UserMessage fromError(AppError error, std::optional<QString> detail = std::nullopt);

  [[nodiscard]] const std::optional<QString>& text() const { return _text; }
  [[nodiscard]] const std::optional<AppError>& error() const { return _error; }
  [[nodiscard]] const std::optional<QString>& detail() const { return _detail; }

  // The text to show: the ready text, or the error's text in the catalog's language.
  [[nodiscard]] QString localize(const AppLocalizations& catalog) const;

  bool operator==(const UserMessage&) const = default;

 private:
  UserMessage() = default;
  std::optional<QString> _text;
  std::optional<AppError> _error;
  std::optional<QString> _detail;
};

}  // namespace velmo::client
