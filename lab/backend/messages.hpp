#pragma once
// The backend's user-facing texts in the three languages of the client, and the choice of language
// from an accept-language header.

#include <string>
#include <string_view>

namespace velmo::lab {

enum class Language { en, ru, uk };

// The best of en, ru and uk in an accept-language header (q values honoured, region subtags ignored);
// en when none of them is acceptable.
[[nodiscard]] Language chooseLanguage(std::string_view acceptLanguage);

enum class Text {
  notFound,
  methodNotAllowed,
  badRequest,
  invalidJson,
  invalidField,  // {} = the field's name
  bodyTooLarge,
  unauthorized,
  tokenExpired,
  sessionEnded,
  malformedAccessKey,
  unknownAccessKey,
  invalidEmail,
  accountPending,
  deviceLimit,  // {} = the limit
  deviceNotFound,
  deviceExists,
  nodeNotFound,
  invalidLocale,
  serviceUnavailable,
  internalError,
  requestReceived,
  reportReceived,
};

// The text in the language; "{}" in it is replaced by argument.
[[nodiscard]] std::string localized(Text text, Language language, std::string_view argument = {});

}  // namespace velmo::lab
