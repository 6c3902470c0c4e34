#include "client/lib/core/api/api_paths.hpp"

#include <QUrl>
#include <stdexcept>

namespace velmo::client::api_paths {

namespace {

// Everything but the unreserved characters is encoded. "." and ".." stay dot segments even when
// encoded (URL normalisation decodes them), so they are refused like an empty id.
QString segment(const QString& value) {
  if (value.isEmpty() || value == u"." || value == u"..") {
    throw std::invalid_argument("unusable device id \"" + value.toStdString() + "\"");
  }
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

QString device(const QString& deviceId) { return QStringLiteral("/v1/devices/") + segment(deviceId); }

QString heartbeat(const QString& deviceId) { return device(deviceId) + QStringLiteral("/heartbeat"); }

QString deviceConfig(const QString& deviceId, const QString& nodeCode) {
  return device(deviceId) + QStringLiteral("/config?node=") +
         QString::fromLatin1(QUrl::toPercentEncoding(nodeCode));
}

}  // namespace velmo::client::api_paths
