/*
 * Turns a start request into the JSON body for the service. Each toMap writes its own keys, adds
 * the optional ones that are set, and leaves the app list, kill switch and routes to one shared
 * helper.
 */
#include "client/lib/core/vpn/tunnel_specs.hpp"

namespace velmo::client {
namespace {

// The keys every start request ends with.
void appendCommon(JsonObject& body, const QStringList& disallowedApps, bool killSwitch,
                  const LanRoutes& routes) {
  // With no apps the key is left out; apps a and b become the single string "a,b".
  if (!disallowedApps.isEmpty()) body.insert(QStringLiteral("disallowedApps"), disallowedApps.join(u','));
  body.insert(QStringLiteral("killSwitch"), killSwitch);
  // Kept in a local because a loop directly over the temporary's members could outlive the
  // temporary.
  const JsonObject routeKeys = routes.toMap();
  for (const auto& [key, value] : routeKeys.members()) body.insert(key, value);
}

}  // namespace

JsonObject WireGuardSpec::toMap() const {
  JsonObject body{{"privateKey", privateKey},
                  {"addressV4", addressV4},
                  {"addressV6", addressV6},
                  {"dns", dns},
                  {"peerPublicKey", peerPublicKey},
                  {"presharedKey", presharedKey},
                  {"endpoint", endpoint},
                  {"nodeCode", nodeCode},
                  {"mtu", mtu}};
  // Unset means no key at all, not a null value.
  if (obfuscation) body.insert(QStringLiteral("obfuscation"), *obfuscation);
  appendCommon(body, disallowedApps, killSwitch, routes);
  return body;
}

JsonObject XraySpec::toMap() const {
  JsonObject body{
      {"uuid", uuid},      {"endpoint", endpoint}, {"publicKey", publicKey},     {"shortId", shortId},
      {"sni", sni},        {"flow", flow},         {"fingerprint", fingerprint}, {"nodeCode", nodeCode},
      {"network", network}};
  if (xhttpPath) body.insert(QStringLiteral("xhttpPath"), *xhttpPath);
  body.insert(QStringLiteral("probeUrl"), probeUrl);
  appendCommon(body, disallowedApps, killSwitch, routes);
  return body;
}

}  // namespace velmo::client
