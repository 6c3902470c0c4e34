#pragma once
// What the location card shows: the bolt of automatic choice or the node's flag, the title, and in
// automatic mode the node in use.

#include <QString>
#include <optional>

#include "client/lib/core/api/models.hpp"

namespace velmo::client {

class AppLocalizations;

struct LocationCard {
  bool automatic = false;  // leads with the lightning bolt instead of a flag
  QString flag;            // empty in automatic mode
  QString title;
  QString subtitle;  // empty unless automatic, active and a node is known

  bool operator==(const LocationCard&) const = default;
};

[[nodiscard]] LocationCard locationCard(const std::optional<VpnNode>& selected, bool autoNode, bool active,
                                        const AppLocalizations& catalog);

}  // namespace velmo::client
