/*
 * Resolves one language code from the saved choice or the system's locales and hands it to the API
 * client, the translator, the default locale and the QML engine. Construction, a settings change
 * and a locale event all lead to update(), which resolves afresh and goes on to the catalog when
 * the code differs from the last one.
 */
#include "client/lib/features/shell/language_switch.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QQmlEngine>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/l10n/language.hpp"

namespace velmo::client {

QList<QLocale> systemPreferredLocales() {
  QList<QLocale> locales;
  for (const QString& name : QLocale::system().uiLanguages()) locales << QLocale(name);
  return locales;
}

QString activeLanguage(const std::optional<QString>& saved, const QList<QLocale>& preferred) {
  if (saved) return resolveLanguage({QLocale(*saved)});
  return resolveLanguage(preferred);
}

void installCatalog(const QString& language, QQmlEngine* engine) {
  // One translator for the whole process: the window shows one language at a time.
  static std::unique_ptr<QTranslator> installed;
  // The old translator goes first, so a switch to English or a failed load ends with none
  // installed.
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (language != u"en") {
    auto catalog = std::make_unique<QTranslator>();
    if (catalog->load(QStringLiteral(":/i18n/velmo_") + language + QStringLiteral(".qm"))) {
      QCoreApplication::installTranslator(catalog.get());
      installed = std::move(catalog);
    } else {
      qWarning("no catalog for the language %s; the texts stay English", qPrintable(language));
    }
  }
  // Reached after a failed load too: default-constructed QLocales then format for the chosen
  // language while the texts stay English.
  QLocale::setDefault(QLocale(language));
  if (engine) {
    engine->setUiLanguage(language);
    engine->retranslate();
  }
}

LanguageSwitch::LanguageSwitch(AppSettings& settings, ApiClient& api, QQmlEngine* engine, QObject* parent)
    : QObject(parent), _settings(settings), _api(api), _engine(engine) {
  connect(&_settings, &AppSettings::changed, this, &LanguageSwitch::update);
  // The system's list of preferred languages changing reaches the application as a locale change.
  QCoreApplication::instance()->installEventFilter(this);
  update();
}

bool LanguageSwitch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange) update();
  // The base class returns false, so the event still reaches the application.
  return QObject::eventFilter(watched, event);
}

void LanguageSwitch::update() {
  const QString language = activeLanguage(_settings.language(), systemPreferredLocales());
  // Comes before the early return, so the API client is told even when the language is unchanged.
  _api.setRequestLanguage(language);
  if (language == _language) return;
  // Assigned before the retranslation, so bindings that read language() during it get the new
  // code.
  _language = language;
  installCatalog(language, _engine);
  emit languageChanged();
}

}  // namespace velmo::client
