#include "client/lib/features/settings/package_info.hpp"

#include "client/build_config.hpp"

namespace velmo::client {

QString packageVersionText() {
  // Fixed for the run, so it is made once.
  static const QString text = [] {
    const QString version = QStringLiteral(VELMO_VERSION);
    const QString buildNumber = QStringLiteral(VELMO_BUILD_NUMBER);
    if (version.isEmpty()) return QString();
    return buildNumber.isEmpty() ? version : version + QStringLiteral(" (") + buildNumber + u')';
  }();
  return text;
}

}  // namespace velmo::client
