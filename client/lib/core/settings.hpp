#pragma once
// The user's settings (observable) and the privacy-notice flag, both kept in the preferences store.

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace velmo::client {

enum class TransportMode { automatic, wireguardOnly, xrayOnly };

// The stored names of the modes ("auto", "wireguardOnly", "xrayOnly").
[[nodiscard]] QString transportModeName(TransportMode mode);
// The first mode whose name equals `name` exactly; `automatic` when none does.
[[nodiscard]] TransportMode transportModeFromName(const QString& name);

class AppSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString language READ languageText NOTIFY changed)
  Q_PROPERTY(QString transportMode READ transportModeText NOTIFY changed)
  Q_PROPERTY(bool killSwitch READ killSwitch NOTIFY changed)

 public:
  // The settings as stored, or memory settings when the store can't be opened.
  static QCoro::Task<std::unique_ptr<AppSettings>> load();
  // All defaults, nothing persisted.
  static std::unique_ptr<AppSettings> memory();

  [[nodiscard]] std::optional<QString> language() const { return _language; }
  [[nodiscard]] TransportMode transportMode() const { return _transportMode; }
  [[nodiscard]] bool killSwitch() const { return _killSwitch; }
  // Copies in insertion order; changing them leaves the settings as they are.
  [[nodiscard]] QStringList bypassCountries() const { return _bypassCountries; }
  [[nodiscard]] QStringList bypassApps() const { return _bypassApps; }

  void setLanguage(const std::optional<QString>& language);
  void setTransportMode(TransportMode mode);

 signals:
  void changed();

 private:
  explicit AppSettings(std::shared_ptr<QSettings> preferences);
  [[nodiscard]] QString languageText() const { return _language.value_or(QString()); }
  [[nodiscard]] QString transportModeText() const { return transportModeName(_transportMode); }

  std::shared_ptr<QSettings> _preferences;
  std::optional<QString> _language;
  TransportMode _transportMode = TransportMode::automatic;
  QStringList _bypassCountries;
  QStringList _bypassApps;
  bool _killSwitch = false;
};

namespace PrivacyNotice {
// Whether the user accepted the privacy notice; PreferencesException when the store can't be opened.
QCoro::Task<bool> accepted();
QCoro::Task<void> accept();
}  // namespace PrivacyNotice

}  // namespace velmo::client
