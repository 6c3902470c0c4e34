/*
 * Maps the connection stage to a status text with its colour role, and collects the home screen's
 * banners. Both are plain functions of their arguments and keep no state.
 */
#include "client/lib/features/home/home_status.hpp"

#include "client/lib/l10n/app_localizations.hpp"

namespace velmo::client {

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// stage added later. Disconnected leaves the switch for the idle text below.
RoleText statusLabel(VpnStage stage, const AppLocalizations& catalog) {
  switch (stage) {
    case VpnStage::requestingPermission:
      return {catalog.statusRequestingPermission(), QStringLiteral("accent")};
    case VpnStage::connecting:
      return {catalog.statusConnecting(), QStringLiteral("accent")};
    case VpnStage::connected:
      return {catalog.statusConnected(), QStringLiteral("success")};
    case VpnStage::switchingToFallback:
      return {catalog.statusFallback(), QStringLiteral("warning")};
    case VpnStage::disconnecting:
      return {catalog.statusDisconnecting(), QStringLiteral("muted")};
    case VpnStage::error:
      return {catalog.statusError(), QStringLiteral("danger")};
    case VpnStage::disconnected:
      break;
  }
  return {catalog.statusIdle(), QStringLiteral("muted")};
}

// The conditions are independent, so banners can stack: a failed load during a fallback switch,
// with no message, gives a danger banner and then a warning one.
std::vector<RoleText> homeBanners(bool loadFailed, const std::optional<UserMessage>& message, VpnStage stage,
                                  const AppLocalizations& catalog) {
  const QString danger = QStringLiteral("danger");
  std::vector<RoleText> banners;
  if (loadFailed) banners.push_back({catalog.locationsLoadFailed(), danger});
  if (message) banners.push_back({message->localize(catalog), danger});
  if (stage == VpnStage::switchingToFallback)
    banners.push_back({catalog.fallbackBanner(), QStringLiteral("warning")});
  return banners;
}

}  // namespace velmo::client
