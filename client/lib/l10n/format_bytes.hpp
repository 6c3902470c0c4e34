#pragma once
// Byte counts as shown in the statistics and usage cards: powers of 1024, a full stop as the decimal
// separator in every language.

#include <QString>
#include <cstdint>

namespace velmo::client {

class AppLocalizations;

[[nodiscard]] QString formatBytes(const AppLocalizations& catalog, std::uint64_t bytes);

}  // namespace velmo::client
