#pragma once
// The catalog of one language: every text the client shows. English is the source language, so its
// catalog answers the source texts; Russian and Ukrainian come from the translations compiled into the
// app. Texts with a variable part are pieces that the screen joins with the value, in the order of the
// English sentence.

#include <QLocale>
#include <QString>
#include <QTranslator>
#include <memory>

#include "client/lib/l10n/app_error.hpp"

namespace velmo::client {

class AppLocalizations {
 public:
  // `language` is "en", "ru" or "uk"; anything else throws std::invalid_argument.
  explicit AppLocalizations(const QString& language);
  AppLocalizations(const AppLocalizations&) = delete;
  AppLocalizations& operator=(const AppLocalizations&) = delete;
  ~AppLocalizations();

  [[nodiscard]] const QString& language() const { return _language; }
  // The translator behind this catalog (none for English), for the screens' own translated texts.
  [[nodiscard]] QTranslator* translator() const { return _translator.get(); }

  [[nodiscard]] QString errorText(AppError error) const;
  // The piece before the detail of connectFailed, with its trailing space.
  [[nodiscard]] QString connectFailedPrefix() const;

  // Connection status.
  [[nodiscard]] QString statusIdle() const;
  [[nodiscard]] QString statusRequestingPermission() const;
  [[nodiscard]] QString statusConnecting() const;
  [[nodiscard]] QString statusConnected() const;
  [[nodiscard]] QString statusFallback() const;
  [[nodiscard]] QString statusDisconnecting() const;
  [[nodiscard]] QString statusError() const;

  // Language names, the same in every catalog.
  [[nodiscard]] QString languageNameEn() const;
  [[nodiscard]] QString languageNameRu() const;
  [[nodiscard]] QString languageNameUk() const;

  // Byte units.
  [[nodiscard]] QString unitBytes() const;
  [[nodiscard]] QString unitKilobytes() const;
  [[nodiscard]] QString unitMegabytes() const;
  [[nodiscard]] QString unitGigabytes() const;

  // App shell and offline screen.
  [[nodiscard]] QString appTitle() const;
  [[nodiscard]] QString offlineTitle() const;
  [[nodiscard]] QString offlineText() const;
  [[nodiscard]] QString retry() const;

  // Sign-in screens.
  [[nodiscard]] QString loginPrompt() const;
  [[nodiscard]] QString accessCodeLabel() const;
  [[nodiscard]] QString signIn() const;
  [[nodiscard]] QString noCodeYet() const;
  [[nodiscard]] QString freeOffer() const;
  [[nodiscard]] QString getCode() const;
  [[nodiscard]] QString lostCode() const;
  // "By continuing, you agree to the " <Terms of Use> " and the " <Privacy Policy> "."
  [[nodiscard]] QString legalPrefix() const;
  [[nodiscard]] QString legalTermsLink() const;
  [[nodiscard]] QString legalAnd() const;
  [[nodiscard]] QString legalPrivacyLink() const;
  [[nodiscard]] QString legalSuffix() const;
  [[nodiscard]] QString requestSheetText() const;
  [[nodiscard]] QString emailLabel() const;
  [[nodiscard]] QString sendRequest() const;
  [[nodiscard]] QString requestReceived() const;
  [[nodiscard]] QString gotIt() const;
  [[nodiscard]] QString emailTypo() const;
  [[nodiscard]] QString pendingTitle() const;
  // pendingTextPrefix <address, or pendingYourEmail> pendingTextSuffix
  [[nodiscard]] QString pendingTextPrefix() const;
  [[nodiscard]] QString pendingYourEmail() const;
  [[nodiscard]] QString pendingTextSuffix() const;
  [[nodiscard]] QString checkStatus() const;
  [[nodiscard]] QString signOut() const;
  [[nodiscard]] QString noChangeYet() const;
  [[nodiscard]] QString linkOpenFailed() const;

  // Home screen.
  [[nodiscard]] QString locationsLoadFailed() const;
  [[nodiscard]] QString fallbackBanner() const;
  [[nodiscard]] QString automaticLocation() const;
  [[nodiscard]] QString chooseLocation() const;
  [[nodiscard]] QString nowPrefix() const;
  [[nodiscard]] QString received() const;
  [[nodiscard]] QString sent() const;
  [[nodiscard]] QString megabitsSuffix() const;
  // "Traffic this month" ... used " of " limit
  [[nodiscard]] QString trafficThisMonth() const;
  [[nodiscard]] QString usageOf() const;
  // limitReachedPrefix S usageUntil D
  [[nodiscard]] QString limitReachedPrefix() const;
  // limitNearPrefix L limitNearMiddle S usageUntil D
  [[nodiscard]] QString limitNearPrefix() const;
  [[nodiscard]] QString limitNearMiddle() const;
  [[nodiscard]] QString usageUntil() const;
  [[nodiscard]] QString checking() const;
  [[nodiscard]] QString checkConnection() const;
  [[nodiscard]] QString vpnWorking() const;
  // responsePrefix milliseconds responseSuffix
  [[nodiscard]] QString responsePrefix() const;
  [[nodiscard]] QString responseSuffix() const;
  [[nodiscard]] QString sitesSeePrefix() const;
  [[nodiscard]] QString vpnNotWorking() const;

  // Privacy notice.
  [[nodiscard]] QString privacyTitle() const;
  [[nodiscard]] QString privacyIntro() const;
  [[nodiscard]] QString privacyWhatWeStore() const;
  [[nodiscard]] QString privacyStoreEmail() const;
  [[nodiscard]] QString privacyStoreDevice() const;
  [[nodiscard]] QString privacyStoreTraffic() const;
  [[nodiscard]] QString privacyStoreSignIns() const;
  [[nodiscard]] QString privacyStoreReports() const;
  [[nodiscard]] QString privacyWhatWeNeverStore() const;
  [[nodiscard]] QString privacyNeverStoreActivity() const;
  [[nodiscard]] QString privacyNoSale() const;
  [[nodiscard]] QString privacyPolicy() const;
  [[nodiscard]] QString privacyAccept() const;

 private:
  // What QT_TRANSLATE_NOOP3 yields: a source text with the note that tells apart two uses of it.
  struct _Disambiguated {
    const char* source;
    const char* disambiguation;
  };
  [[nodiscard]] QString _text(const char* source) const { return _text({source, nullptr}); }
  [[nodiscard]] QString _text(_Disambiguated text) const;

  QString _language;
  std::unique_ptr<QTranslator> _translator;
};

// The catalog of the locale's language code, one shared instance per language. Throws
// std::invalid_argument naming the locale for a language other than "en", "ru" or "uk".
[[nodiscard]] const AppLocalizations& lookupAppLocalizations(const QLocale& locale);
[[nodiscard]] const AppLocalizations& lookupAppLocalizations(const QString& language);

}  // namespace velmo::client
