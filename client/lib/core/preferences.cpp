/*
 * Opens the per-user native settings and gives back null instead of a handle that reports an error
 * or can't be written.
 */
#include "client/lib/core/preferences.hpp"

namespace velmo::client {

std::shared_ptr<QSettings> openPreferences() {
  auto settings = std::make_shared<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                              QStringLiteral("velmo"), QStringLiteral("velmo VPN"));
  if (settings->status() != QSettings::NoError || !settings->isWritable()) return nullptr;
  return settings;
}

}  // namespace velmo::client
