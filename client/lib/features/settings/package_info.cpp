#include "client/lib/features/settings/package_info.hpp"

#include "client/build_config.hpp"

namespace velmo::client {

QString packageVersionText() {
  // Fixed for the run, so it is made once.
  static const QString text = [] {
    const QString version = QString::fromUtf8(build::version);
    const QString buildNumber = QString::fromUtf8(build::buildNumber);
    if (version.isEmpty()) return QString();
    return buildNumber.isEmpty() ? version : version + QStringLiteral(" (") + buildNumber + u')';
  }();
  return text;
}

}  // namespace velmo::client
