#pragma once
// The status line under the connect button and the banners of the home screen, in their order.

#include <QString>
#include <optional>
#include <vector>

#include "client/lib/core/vpn/vpn_status.hpp"
#include "client/lib/l10n/user_message.hpp"

namespace velmo::client {

class AppLocalizations;

// A text in a colour role of the theme ("accent", "success", "warning", "danger", "muted").
struct RoleText {
  QString text;
  QString role;

  bool operator==(const RoleText&) const = default;
};

[[nodiscard]] RoleText statusLabel(VpnStage stage, const AppLocalizations& catalog);

// The banners to show, top to bottom: the failed node-list load, the controller's message, and the
// switch to another transport.
[[nodiscard]] std::vector<RoleText> homeBanners(bool loadFailed, const std::optional<UserMessage>& message,
                                                VpnStage stage, const AppLocalizations& catalog);

}  // namespace velmo::client
