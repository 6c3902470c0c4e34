#pragma once
// Which of the client's languages is active.

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace velmo::client {

// "en", "ru", "uk", in the order the language choice lists them; "en" is the fallback.
[[nodiscard]] const QStringList& supportedLanguages();
[[nodiscard]] bool isSupportedLanguage(const QString& language);

// The locale's primary language subtag, lower case, after the toolkit's replacement of deprecated
// subtags.
[[nodiscard]] QString languageCode(const QLocale& locale);

// The first locale whose language is supported wins, whatever follows it; "en" when none is.
[[nodiscard]] QString resolveLanguage(const QList<QLocale>& locales);

}  // namespace velmo::client
