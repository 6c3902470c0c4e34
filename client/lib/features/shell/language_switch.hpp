#pragma once
// The language the window speaks: the saved choice, or else the first of the system's preferred
// locales that the client has a catalog for. Switching installs that catalog and retranslates every
// text of the window at once.

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTranslator>
#include <memory>
#include <optional>

class QQmlEngine;

namespace velmo::client {

class ApiClient;
class AppSettings;

// The system's preferred locales, most preferred first.
[[nodiscard]] QList<QLocale> systemPreferredLocales();
// The saved language alone when there is one, else the preferred locales, through resolveLanguage.
[[nodiscard]] QString activeLanguage(const std::optional<QString>& saved, const QList<QLocale>& preferred);

// Puts the catalog of `language` (none for English, the source texts) in front of every tr() and
// qsTr() of the process, and tells `engine`'s bindings to take their texts again.
void installCatalog(const QString& language, QQmlEngine* engine);

// Keeps the active language current as the settings and the system's locales change; each time it
// also becomes the API client's request language and the engine's Qt.uiLanguage.
class LanguageSwitch : public QObject {
  Q_OBJECT

 public:
  LanguageSwitch(AppSettings& settings, ApiClient& api, QQmlEngine* engine, QObject* parent = nullptr);

  [[nodiscard]] const QString& language() const { return _language; }
  // Resolves again and switches when the result differs.
  void update();

 signals:
  void languageChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppSettings& _settings;
  ApiClient& _api;
  QQmlEngine* _engine;
  QString _language;
};

}  // namespace velmo::client
