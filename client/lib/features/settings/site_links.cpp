#include "client/lib/features/settings/site_links.hpp"

#include <QDesktopServices>
#include <QUrl>
#include <QUrlQuery>

#include "client/build_config.hpp"

namespace velmo::client {

// Stands in for the shared link helpers of client/lib/ui until they are on main.
bool openSitePage(const QString& path, const QString& language) {
  QUrl link(QString::fromUtf8(build::siteUrl) + path);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("lang"), language);
  link.setQuery(query);
  return QDesktopServices::openUrl(link);
}

bool openSupportEmail() {
  return QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromUtf8(build::supportEmail)));
}

}  // namespace velmo::client
