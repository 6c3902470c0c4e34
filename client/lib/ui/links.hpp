#pragma once
// The website's pages (terms, privacy, home) in the UI language and a new mail to support, opened with
// the system's default handler (browser, mail program). A link the system can't open asks the screen
// for the snack bar "Couldn't open the link".

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace velmo::client {

// The website's base URL followed by `path`, with the single query parameter lang=<language>.
[[nodiscard]] QUrl sitePageUrl(const QString& path, const QString& language);
// mailto: the support address, with the subject "velmo VPN".
[[nodiscard]] QUrl supportEmailUrl();

// Hands a link to the system; false when it could not be opened.
using UrlOpener = std::function<bool(const QUrl&)>;
[[nodiscard]] UrlOpener systemUrlOpener();

// Whether the link was opened: a throwing opener counts as a failure.
[[nodiscard]] bool _open(const QUrl& link, const UrlOpener& opener);

class Links : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)

 public:
  explicit Links(QObject* parent = nullptr);

  [[nodiscard]] const QString& language() const { return _language; }
  // A language without a catalog counts as English, the fallback.
  void setLanguage(const QString& language);
  void setOpener(UrlOpener opener) { _opener = std::move(opener); }

  Q_INVOKABLE void openSitePage(const QString& path);
  Q_INVOKABLE void openSupportEmail();

 signals:
  void languageChanged();
  // The snack bar's text in the UI language.
  void openFailed(const QString& message);

 private:
  void _openOrReport(const QUrl& link);

  QString _language = QStringLiteral("en");
  UrlOpener _opener;
};

}  // namespace velmo::client
