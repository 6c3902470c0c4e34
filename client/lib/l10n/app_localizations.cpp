/*
 * Gives the screens their texts in one fixed language per object, apart from the translator the
 * process has installed. lookupAppLocalizations() builds the object for a language on first use
 * and keeps it; an accessor then passes its English source to _text(), which asks the object's own
 * catalog and falls back to the source. The context "AppLocalizations" and the literal together
 * are the key in the catalog, so rewording a text here without updating the catalogs makes it
 * appear in English in the other languages. The cache has no lock, so lookups belong on one
 * thread.
 */
#include "client/lib/l10n/app_localizations.hpp"

#include <QCoreApplication>
#include <map>
#include <stdexcept>
#include <string>

#include "client/lib/l10n/language.hpp"

namespace velmo::client {

// Fails by exception, unlike installCatalog(), which warns about a missing catalog and carries on
// in English.
AppLocalizations::AppLocalizations(const QString& language) : _language(language) {
  if (!isSupportedLanguage(language))
    throw std::invalid_argument("no catalog for the language \"" + language.toStdString() + '"');
  // _translator stays null here, and _text() takes that as the sign to return the source.
  if (language == u"en") return;  // the source texts are English
  _translator = std::make_unique<QTranslator>();
  // The code "uk" gives ":/i18n/velmo_uk.qm", the same naming as in installCatalog().
  const QString file = QStringLiteral(":/i18n/velmo_%1.qm").arg(language);
  if (!_translator->load(file))
    throw std::runtime_error("the catalog " + file.toStdString() + " is missing from the app");
}

// Out of line, where QTranslator is a complete type, as the unique_ptr's deleter needs.
AppLocalizations::~AppLocalizations() = default;

// QT_TRANSLATE_NOOP hands over the bare source, QT_TRANSLATE_NOOP3 a braced pair of source and
// disambiguation. Both macros also mark the literal for lupdate, so a text has to stand inside one
// of them to be extracted for translation.
QString AppLocalizations::_text(_Disambiguated text) const {
  if (_translator) {
    QString translated = _translator->translate("AppLocalizations", text.source, text.disambiguation);
    // QTranslator returns an empty string for a text it has no entry for; a gap in a catalog thus
    // shows as English, not as a blank label.
    if (!translated.isEmpty()) return translated;
  }
  // The sources hold characters beyond ASCII, such as "…", "—" and Cyrillic letters, so they must
  // be decoded as UTF-8.
  return QString::fromUtf8(text.source);
}

const AppLocalizations& lookupAppLocalizations(const QString& language) {
  // Built on first use and kept for the life of the process: screens hold references to them.
  static std::map<QString, std::unique_ptr<AppLocalizations>> catalogs;
  // operator[] adds a null entry for a new language. If the constructor then throws, the entry
  // stays null and the next call tries again.
  auto& catalog = catalogs[language];
  if (!catalog) catalog = std::make_unique<AppLocalizations>(language);
  // The object lives on the heap and its entry is not replaced once filled, so the reference holds
  // while other languages are added.
  return *catalog;
}

const AppLocalizations& lookupAppLocalizations(const QLocale& locale) {
  const QString language = languageCode(locale);
  // The overload below would refuse the code as well; testing here lets the message name the whole
  // locale.
  if (!isSupportedLanguage(language))
    throw std::invalid_argument("no catalog for the locale " + locale.name().toStdString());
  return lookupAppLocalizations(language);
}

QString AppLocalizations::errorText(AppError error) const {
  // No default branch, so a compiler that warns about unhandled enumerators points out an AppError
  // added without a text.
  switch (error) {
    case AppError::noServerConnection:
      // Same source and context as offlineTitle(), hence a single catalog entry: the two can't be
      // translated differently unless one gets a disambiguation.
      return _text(QT_TRANSLATE_NOOP("AppLocalizations", "No connection to the server"));
    case AppError::chooseLocationFirst:
      return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Choose a location first"));
    case AppError::vpnPermissionDenied:
      return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Can't connect without the system permission"));
    case AppError::deviceNotRegistered:
      return _text(QT_TRANSLATE_NOOP("AppLocalizations",
                                     "This device isn't registered — sign in to your account again"));
    case AppError::privateKeyMissing:
      return _text(
          QT_TRANSLATE_NOOP("AppLocalizations", "Encryption key not found — sign out and sign in again"));
    case AppError::fallbackUnavailable:
      return _text(
          QT_TRANSLATE_NOOP("AppLocalizations", "The backup channel isn't available at this location"));
    case AppError::connectFailed:
      // AppError carries no detail, so the result ends in a colon and a space with nothing after
      // them; a detail is the caller's to append.
      return connectFailedPrefix();
    case AppError::noInternet:
      return _text(QT_TRANSLATE_NOOP("AppLocalizations", "No internet connection"));
    case AppError::serverUnreachable:
      return _text(QT_TRANSLATE_NOOP("AppLocalizations", "The server is unreachable"));
    case AppError::serverNoResponse:
      return _text(QT_TRANSLATE_NOOP("AppLocalizations", "The server didn't respond"));
    case AppError::tunnelFailed:
      return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Couldn't start the connection"));
    case AppError::serviceUnavailable:
      return _text(QT_TRANSLATE_NOOP(
          "AppLocalizations",
          "The velmo VPN service isn't running. Restart the computer or reinstall the app."));
    case AppError::transportBlocked:
      return _text(
          QT_TRANSLATE_NOOP("AppLocalizations", "This connection method is blocked on your network"));
    case AppError::allTransportsFailed:
      // The compiler joins adjacent literals, so the key is the whole text, including the space at
      // the end of the first piece.
      return _text(QT_TRANSLATE_NOOP("AppLocalizations",
                                     "Couldn't connect with any method: your network seems to block VPNs. "
                                     "Try another network (Wi-Fi or mobile data) or write to us."));
    case AppError::sessionEnded:
      return _text(QT_TRANSLATE_NOOP(
          "AppLocalizations",
          "You were signed out. Enter your access code again — it is in the email from velmo VPN."));
  }
  // Reached by values outside the enumerators: static_cast<AppError>(99) throws "unknown AppError
  // 99".
  throw std::invalid_argument("unknown AppError " + std::to_string(static_cast<int>(error)));
}

// The trailing space belongs to the text, and a translation has to keep it if a detail is to
// follow directly.
QString AppLocalizations::connectFailedPrefix() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Couldn't connect: "));
}

// The status texts have no switch over the stages as errorText() has over the errors; choosing the
// accessor is left to the caller.
QString AppLocalizations::statusIdle() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Not connected"));
}

// The ellipsis is one character, not three dots; the catalog's key must hold the same one.
QString AppLocalizations::statusRequestingPermission() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Requesting permission…"));
}

QString AppLocalizations::statusConnecting() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Connecting…"));
}

QString AppLocalizations::statusConnected() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Connected"));
}

QString AppLocalizations::statusFallback() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Connecting another way…"));
}

QString AppLocalizations::statusDisconnecting() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Disconnecting…"));
}

// Names no cause; the texts for particular causes come from errorText().
QString AppLocalizations::statusError() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Connection error"));
}

QString AppLocalizations::languageNameEn() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "English"));
}

// The source is the language's own name, so the English object, which has no catalog, returns
// "Русский" as written and its speakers can recognise it.
QString AppLocalizations::languageNameRu() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Русский"));
}

QString AppLocalizations::languageNameUk() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Українська"));
}

// The units have no leading space, unlike megabitsSuffix(), so the space after the number has to
// come from the caller.
QString AppLocalizations::unitBytes() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", "B")); }

QString AppLocalizations::unitKilobytes() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", "KB")); }

QString AppLocalizations::unitMegabytes() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", "MB")); }

QString AppLocalizations::unitGigabytes() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", "GB")); }

QString AppLocalizations::appTitle() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "velmo VPN"));
}

// Shares its catalog entry with AppError::noServerConnection; rewording just one of the two
// sources splits them into two entries.
QString AppLocalizations::offlineTitle() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "No connection to the server"));
}

// The 5 seconds repeat OfflineRetry::defaultInterval (5000 ms) as plain words; the text doesn't
// follow a changed interval.
QString AppLocalizations::offlineText() const {
  return _text(QT_TRANSLATE_NOOP(
      "AppLocalizations",
      "Check your internet connection. If another VPN is on, turn it off. Retrying every 5 seconds."));
}

QString AppLocalizations::retry() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Retry")); }

QString AppLocalizations::loginPrompt() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Enter the access code from your email."));
}

QString AppLocalizations::accessCodeLabel() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Access code"));
}

QString AppLocalizations::signIn() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Sign in")); }

QString AppLocalizations::noCodeYet() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "No code yet?"));
}

// The 10 GB are part of the text and stand in requestSheetText() too, so a new allowance means
// editing both sources and their translations.
QString AppLocalizations::freeOffer() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations",
                                 "Free: 10 GB a month. Leave your email and we will send you a code."));
}

QString AppLocalizations::getCode() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Get a code"));
}

QString AppLocalizations::lostCode() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Lost your code?"));
}

// Start of a sentence cut around its two links. Prefix, terms link, "and", privacy link and suffix
// join without separators to "By continuing, you agree to the Terms of Use and the Privacy
// Policy."
QString AppLocalizations::legalPrefix() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "By continuing, you agree to the "));
}

// The disambiguation "legal line" is part of the key, so the words can be inflected to fit the
// sentence.
QString AppLocalizations::legalTermsLink() const {
  return _text(QT_TRANSLATE_NOOP3("AppLocalizations", "Terms of Use", "legal line"));
}

// Carries a space on both sides because the links on either side have none.
QString AppLocalizations::legalAnd() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", " and the "));
}

// privacyPolicy() has the same English words without the disambiguation; the two are separate
// entries, so a title and a link within a sentence can differ.
QString AppLocalizations::legalPrivacyLink() const {
  return _text(QT_TRANSLATE_NOOP3("AppLocalizations", "Privacy Policy", "legal line"));
}

// A lone dot tells a translator nothing, and "legal line" says where it stands. As a text of its
// own it also lets a language end the sentence with more words after the link.
QString AppLocalizations::legalSuffix() const {
  return _text(QT_TRANSLATE_NOOP3("AppLocalizations", ".", "legal line"));
}

// One key across all the pieces; a change in any of them makes the whole paragraph a new text for
// the catalogs.
QString AppLocalizations::requestSheetText() const {
  return _text(
      QT_TRANSLATE_NOOP("AppLocalizations",
                        "Leave your email and we will send an access code to it. Free: 10 GB a month at full "
                        "speed. We review requests by hand, usually within a day. If you had a code and lost "
                        "it, leave your email too and we will send it again."));
}

QString AppLocalizations::emailLabel() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Email")); }

QString AppLocalizations::sendRequest() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Send request"));
}

QString AppLocalizations::requestReceived() const {
  return _text(QT_TRANSLATE_NOOP(
      "AppLocalizations",
      "Request received. Once an administrator approves it, an access code will be sent to your email."));
}

QString AppLocalizations::gotIt() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Got it")); }

QString AppLocalizations::emailTypo() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "There seems to be a typo in the address"));
}

QString AppLocalizations::pendingTitle() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Request under review"));
}

// First part of a sentence with a gap for the address: the prefix ends with a space, and
// pendingTextSuffix() begins with one.
QString AppLocalizations::pendingTextPrefix() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations",
                                 "VPN access is granted by an administrator. As soon as your request is "
                                 "approved, an email will be sent to "));
}

// Fits the gap in place of an address: "an email will be sent to your email — open the app and it
// will work right away."
QString AppLocalizations::pendingYourEmail() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "your email"));
}

QString AppLocalizations::pendingTextSuffix() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", " — open the app and it will work right away."));
}

QString AppLocalizations::checkStatus() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Check status"));
}

QString AppLocalizations::signOut() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Sign out")); }

// The review time is fixed wording here and in requestSheetText(); keep the two in step.
QString AppLocalizations::noChangeYet() const {
  return _text(
      QT_TRANSLATE_NOOP("AppLocalizations", "No change yet — requests are usually reviewed within a day"));
}

QString AppLocalizations::linkOpenFailed() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Couldn't open the link"));
}

QString AppLocalizations::locationsLoadFailed() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Couldn't load locations"));
}

// The couple of seconds are words, not a measured or configured time.
QString AppLocalizations::fallbackBanner() const {
  return _text(QT_TRANSLATE_NOOP(
      "AppLocalizations",
      "The network is blocking the connection — trying another way, this takes a couple of seconds"));
}

QString AppLocalizations::automaticLocation() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Automatic"));
}

QString AppLocalizations::chooseLocation() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Choose a location"));
}

QString AppLocalizations::nowPrefix() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Now: ")); }

QString AppLocalizations::received() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Received"));
}

QString AppLocalizations::sent() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Sent")); }

// Brings its own leading space: "25" and this text give "25 Mbit/s".
QString AppLocalizations::megabitsSuffix() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", " Mbit/s"));
}

QString AppLocalizations::trafficThisMonth() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Traffic this month"));
}

// Spaces on both sides let it join two finished amounts, as in "3 GB" and "10 GB" to "3 GB of 10
// GB".
QString AppLocalizations::usageOf() const { return _text(QT_TRANSLATE_NOOP("AppLocalizations", " of ")); }

// Ends with a space, ready for the reduced speed.
QString AppLocalizations::limitReachedPrefix() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Limit reached: speed reduced to "));
}

// Pairs with limitNearMiddle() around an amount, with the speed last: "After 10 GB, speed drops to
// 5 Mbit/s".
QString AppLocalizations::limitNearPrefix() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "After "));
}

// Begins with the comma and no space, so it must follow the amount directly.
QString AppLocalizations::limitNearMiddle() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", ", speed drops to "));
}

QString AppLocalizations::usageUntil() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", " until "));
}

QString AppLocalizations::checking() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Checking…"));
}

QString AppLocalizations::checkConnection() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Check connection"));
}

QString AppLocalizations::vpnWorking() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "The VPN is working"));
}

// Lower case, so it reads as part of a longer line; with 42 and responseSuffix() it gives
// "response 42 ms".
QString AppLocalizations::responsePrefix() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "response "));
}

QString AppLocalizations::responseSuffix() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", " ms"));
}

QString AppLocalizations::sitesSeePrefix() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Sites see: "));
}

QString AppLocalizations::vpnNotWorking() const {
  return _text(QT_TRANSLATE_NOOP(
      "AppLocalizations", "No data is going through the VPN right now. Disconnect and connect again."));
}

QString AppLocalizations::privacyTitle() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Your data in velmo VPN"));
}

QString AppLocalizations::privacyIntro() const {
  return _text(QT_TRANSLATE_NOOP(
      "AppLocalizations", "Before you connect, here is in short what we store and what we never store."));
}

QString AppLocalizations::privacyWhatWeStore() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "What we store"));
}

QString AppLocalizations::privacyStoreEmail() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations",
                                 "Your email address — to sign you in and send your access code."));
}

QString AppLocalizations::privacyStoreDevice() const {
  return _text(
      QT_TRANSLATE_NOOP("AppLocalizations", "The name and key of this device — to connect it to the VPN."));
}

// The 13 months are written out, so a change in how long traffic figures are kept has to be made
// here and in the catalogs by hand.
QString AppLocalizations::privacyStoreTraffic() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations",
                                 "How much traffic the device used per day — volume only. Needed for limits "
                                 "and server load; kept for 13 months."));
}

QString AppLocalizations::privacyStoreSignIns() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations",
                                 "The time and IP address of sign-ins — to protect your account."));
}

// The 90 days are fixed wording in the same way.
QString AppLocalizations::privacyStoreReports() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations",
                                 "If you send a problem report yourself — the app version, system and "
                                 "connection error log. Kept for 90 days."));
}

QString AppLocalizations::privacyWhatWeNeverStore() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "What we never store"));
}

QString AppLocalizations::privacyNeverStoreActivity() const {
  return _text(QT_TRANSLATE_NOOP(
      "AppLocalizations",
      "Which websites and apps you open, the content of your traffic, DNS queries or VPN connection logs."));
}

// Refers to Settings by name, so the translation should use the word that screen carries in the
// same language.
QString AppLocalizations::privacyNoSale() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations",
                                 "We do not sell your data or share it with third parties, and there are no "
                                 "ads. You can delete your account in Settings."));
}

// Keyed without a disambiguation, apart from legalPrivacyLink(), so it can keep the form of a
// title.
QString AppLocalizations::privacyPolicy() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Privacy Policy"));
}

// A text of its own, not gotIt() with an addition, so the catalogs need an entry for each. Storing
// the acceptance is the work of AppShell::acceptPrivacy().
QString AppLocalizations::privacyAccept() const {
  return _text(QT_TRANSLATE_NOOP("AppLocalizations", "Got it, continue"));
}

}  // namespace velmo::client
