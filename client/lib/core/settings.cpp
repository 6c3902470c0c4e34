/*
 * Loads the user's settings from the preferences store into an observable object and writes
 * changes back through its setters. Without a store the object starts from defaults and keeps
 * changes in memory only, whereas the privacy-notice functions throw. A setter ignores an equal
 * value; otherwise it updates the field, then the store, and emits the change last, so observers
 * read the new state.
 */
#include "client/lib/core/settings.hpp"

#include <array>

#include "client/lib/core/preferences.hpp"

namespace velmo::client {

namespace {

const QString languageKey = QStringLiteral("solvane.language");
const QString transportModeKey = QStringLiteral("solvane.transport_mode");
const QString bypassCountriesKey = QStringLiteral("solvane.bypass_countries");
const QString bypassAppsKey = QStringLiteral("solvane.bypass_apps");
const QString killSwitchKey = QStringLiteral("solvane.kill_switch");
const QString privacyNoticeKey = QStringLiteral("solvane.privacy_notice_v1");

// The modes that transportModeFromName() can find. A mode left out here would be stored under its
// name but load as automatic.
constexpr std::array transportModes = {TransportMode::automatic, TransportMode::wireguardOnly,
                                       TransportMode::xrayOnly};

// A set that keeps the order in which its members first appeared.
QStringList orderedSet(const QStringList& values) {
  QStringList set;
  for (const QString& value : values) {
    // The first occurrence wins: "a, b, a" becomes "a, b".
    if (!set.contains(value)) set.append(value);
  }
  return set;
}

}  // namespace

QString transportModeName(TransportMode mode) {
  switch (mode) {
    case TransportMode::automatic:
      return QStringLiteral("auto");
    case TransportMode::wireguardOnly:
      return QStringLiteral("wireguardOnly");
    case TransportMode::xrayOnly:
      return QStringLiteral("xrayOnly");
  }
  // Reached only by a value outside the enumerators, since the switch returns for all three.
  return QStringLiteral("auto");
}

TransportMode transportModeFromName(const QString& name) {
  for (const TransportMode mode : transportModes) {
    if (transportModeName(mode) == name) return mode;
  }
  return TransportMode::automatic;
}

AppSettings::AppSettings(std::shared_ptr<QSettings> preferences) : _preferences(std::move(preferences)) {}

std::unique_ptr<AppSettings> AppSettings::memory() {
  // The constructor is private, so std::make_unique can't call it.
  return std::unique_ptr<AppSettings>(new AppSettings(nullptr));
}

QCoro::Task<std::unique_ptr<AppSettings>> AppSettings::load() {
  std::shared_ptr<QSettings> preferences = openPreferences();
  if (!preferences) co_return memory();
  std::unique_ptr<AppSettings> settings(new AppSettings(preferences));
  const QVariant language = preferences->value(languageKey);
  // A missing key leaves the language unset, which differs from a stored empty string.
  if (language.isValid()) settings->_language = language.toString();
  // A missing key yields an empty name, which matches no mode and so gives automatic.
  settings->_transportMode = transportModeFromName(preferences->value(transportModeKey).toString());
  settings->_bypassCountries = orderedSet(preferences->value(bypassCountriesKey).toStringList());
  settings->_bypassApps = orderedSet(preferences->value(bypassAppsKey).toStringList());
  settings->_killSwitch = preferences->value(killSwitchKey, false).toBool();
  co_return settings;
}

void AppSettings::setLanguage(const std::optional<QString>& language) {
  if (language == _language) return;
  _language = language;
  // QSettings writes to disk later on its own; the setter does not wait for it.
  if (_preferences) {
    // No language is stored as an absent key, the form load() reads back as unset.
    if (language) {
      _preferences->setValue(languageKey, *language);
    } else {
      _preferences->remove(languageKey);
    }
  }
  emit changed();
}

void AppSettings::setTransportMode(TransportMode mode) {
  if (mode == _transportMode) return;
  _transportMode = mode;
  if (_preferences) _preferences->setValue(transportModeKey, transportModeName(mode));
  emit changed();
}

namespace PrivacyNotice {

namespace {
std::shared_ptr<QSettings> requirePreferences() {
  std::shared_ptr<QSettings> preferences = openPreferences();
  // No memory fallback here: the caller must be able to tell "not accepted" from "can't be read".
  if (!preferences) throw PreferencesException("the preferences store can't be opened");
  return preferences;
}
}  // namespace

QCoro::Task<bool> accepted() { co_return requirePreferences()->value(privacyNoticeKey, false).toBool(); }

QCoro::Task<void> accept() {
  std::shared_ptr<QSettings> preferences = requirePreferences();
  preferences->setValue(privacyNoticeKey, true);
  // setValue() alone only changes the cached value; sync() writes it out now, so the status below
  // reflects the actual write.
  preferences->sync();
  if (preferences->status() != QSettings::NoError) {
    throw PreferencesException("the privacy notice flag could not be saved");
  }
  co_return;
}

}  // namespace PrivacyNotice

}  // namespace velmo::client
