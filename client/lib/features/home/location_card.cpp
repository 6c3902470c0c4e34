/*
 * Builds the location card as a plain value from the selected node, the automatic flag and the
 * catalog, keeping nothing between calls.
 */
#include "client/lib/features/home/location_card.hpp"

#include "client/lib/l10n/app_localizations.hpp"
#include "client/lib/l10n/place_name.hpp"

namespace velmo::client {

LocationCard locationCard(const std::optional<VpnNode>& selected, bool autoNode, bool active,
                          const AppLocalizations& catalog) {
  if (autoNode) {
    LocationCard card{true, {}, catalog.automaticLocation(), {}};
    // While inactive, automatic mode leaves the subtitle empty even if a node is selected.
    if (active && selected) card.subtitle = catalog.nowPrefix() + placeName(*selected, catalog.language());
    return card;
  }
  if (!selected) return {false, QStringLiteral("🌍"), catalog.chooseLocation(), {}};
  return {false, selected->flagEmoji(), placeName(*selected, catalog.language()), {}};
}

}  // namespace velmo::client
