#pragma once
// The per-user preferences store (QSettings: the registry on Windows, an ini file under ~/.config on
// Linux). Settings, the privacy flag, the remembered API endpoint and the saved log live here.

#include <QSettings>
#include <memory>
#include <stdexcept>

namespace velmo::client {

// Thrown where a caller must learn that the preferences store can't be used.
class PreferencesException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens the store; null when it can't be opened or written.
[[nodiscard]] std::shared_ptr<QSettings> openPreferences();

}  // namespace velmo::client
