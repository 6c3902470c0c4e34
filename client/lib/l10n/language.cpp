#include "client/lib/l10n/language.hpp"

namespace velmo::client {

const QStringList& supportedLanguages() {
  static const QStringList languages{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("uk")};
  return languages;
}

bool isSupportedLanguage(const QString& language) { return supportedLanguages().contains(language); }

QString languageCode(const QLocale& locale) {
  // QLocale maps deprecated subtags (iw, in, ...) to their current languages when it parses a name.
  return QLocale::languageToCode(locale.language()).toLower();
}

QString resolveLanguage(const QList<QLocale>& locales) {
  for (const QLocale& locale : locales) {
    QString language = languageCode(locale);
    if (isSupportedLanguage(language)) return language;
  }
  return QStringLiteral("en");
}

}  // namespace velmo::client
