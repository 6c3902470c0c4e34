#pragma once
// The website's pages and the support mail as the settings screen opens them.

#include <QString>

namespace velmo::client {

// The page `path` of the website in `language`, opened by the system; false when it could not be.
[[nodiscard]] bool openSitePage(const QString& path, const QString& language);
// A new mail to support; false when no mail program took it.
[[nodiscard]] bool openSupportEmail();

}  // namespace velmo::client
