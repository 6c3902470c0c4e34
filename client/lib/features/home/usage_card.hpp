#pragma once
// The monthly traffic allowance card: shown only for a limited allowance, in the accent colour, amber
// from 80 % on and red once the speed is reduced.

#include <QString>
#include <optional>

#include "client/lib/core/api/models.hpp"

namespace velmo::client {

class AppLocalizations;

struct UsageCard {
  QString title;
  QString amount;  // used " of " limit
  double fraction = 0;
  QString role;  // "accent", "warning" or "danger"
  QString note;  // empty below 80 % unless throttled

  bool operator==(const UsageCard&) const = default;
};

[[nodiscard]] std::optional<UsageCard> usageCard(const std::optional<TrafficUsage>& usage,
                                                 const AppLocalizations& catalog);

}  // namespace velmo::client
