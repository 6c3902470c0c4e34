/*
 * Builds the links to the website's pages and to support and hands them to an opener, by default
 * the desktop's. Both link methods end in _openOrReport(), which turns a refusing or throwing
 * opener into openFailed() with a localized text. The language kept by setLanguage() decides both
 * the page link's lang parameter and that text.
 */
#include "client/lib/ui/links.hpp"

#include <QDesktopServices>
#include <QUrlQuery>

#include "client/build_config.hpp"
#include "client/lib/l10n/app_localizations.hpp"
#include "client/lib/l10n/language.hpp"

namespace velmo::client {

QUrl sitePageUrl(const QString& path, const QString& language) {
  // Slashes at the end of the base are dropped, so a path that starts with one does not produce
  // two.
  QString base = QString::fromUtf8(build::siteUrl);
  while (base.endsWith(u'/')) base.chop(1);
  QUrl link(base + path);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("lang"), language);
  link.setQuery(query);
  return link;
}

QUrl supportEmailUrl() {
  QUrl link(QStringLiteral("mailto:") + QString::fromUtf8(build::supportEmail));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), QStringLiteral("velmo VPN"));
  link.setQuery(query);
  return link;
}

UrlOpener systemUrlOpener() {
  return [](const QUrl& link) { return QDesktopServices::openUrl(link); };
}

bool _open(const QUrl& link, const UrlOpener& opener) {
  try {
    return opener(link);
  } catch (const std::exception&) {
    return false;
  }
}

Links::Links(QObject* parent) : QObject(parent), _opener(systemUrlOpener()) {}

void Links::setLanguage(const QString& language) {
  const QString supported = isSupportedLanguage(language) ? language : QStringLiteral("en");
  // The fallback is applied before this comparison: an unsupported language set while English is
  // current emits nothing.
  if (supported == _language) return;
  _language = supported;
  emit languageChanged();
}

void Links::openSitePage(const QString& path) { _openOrReport(sitePageUrl(path, _language)); }

void Links::openSupportEmail() { _openOrReport(supportEmailUrl()); }

void Links::_openOrReport(const QUrl& link) {
  if (!_open(link, _opener)) emit openFailed(lookupAppLocalizations(_language).linkOpenFailed());
}

}  // namespace velmo::client
