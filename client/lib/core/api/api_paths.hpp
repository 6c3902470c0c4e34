#pragma once
// Request paths that carry ids and node codes. The values come from the backend, so they are
// percent-encoded as one path segment or one query value: an id can never add segments or a query.

#include <QString>

namespace velmo::client::api_paths {

[[nodiscard]] QString device(const QString& deviceId);
[[nodiscard]] QString heartbeat(const QString& deviceId);
[[nodiscard]] QString deviceConfig(const QString& deviceId, const QString& nodeCode);

}  // namespace velmo::client::api_paths
