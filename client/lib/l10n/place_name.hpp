#pragma once
// The name a node is shown under: country and city from the app's own tables, or what the backend
// gave when a table lacks them.

#include <QString>

#include "client/lib/core/api/models.hpp"

namespace velmo::client {

[[nodiscard]] QString placeName(const VpnNode& node, const QString& language);

}  // namespace velmo::client
