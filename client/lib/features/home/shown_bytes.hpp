#pragma once
// A byte count of the backend or the service as the home screen's cards show it; a negative count
// (which neither should send) shows as 0.

#include <QString>
#include <algorithm>
#include <cstdint>

#include "client/lib/l10n/format_bytes.hpp"

namespace velmo::client {

[[nodiscard]] inline QString shownBytes(const AppLocalizations& catalog, std::int64_t count) {
  return formatBytes(catalog, static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)));
}

}  // namespace velmo::client
