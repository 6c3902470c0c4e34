#pragma once
// The two start requests and the JSON bodies they become, keys in the order the service documents them.

#include <QString>
#include <QStringList>
#include <optional>

#include "client/lib/core/api/json.hpp"
#include "client/lib/core/vpn/lan_routes.hpp"

namespace velmo::client {

struct WireGuardSpec {
  QString privateKey;
  QString addressV4;
  QString addressV6;
  QString dns;
  QString peerPublicKey;
  QString presharedKey;
  QString endpoint;
  QString nodeCode;
  int mtu = 0;
  LanRoutes routes;
  std::optional<QString> obfuscation;
  QStringList disallowedApps;
  bool killSwitch = false;

  [[nodiscard]] JsonObject toMap() const;
};

struct XraySpec {
  QString uuid;
  QString endpoint;
  QString publicKey;
  QString shortId;
  QString sni;
  QString flow;
  QString fingerprint;
  QString nodeCode;
  LanRoutes routes;
  QString network;  // "tcp" or "xhttp"
  std::optional<QString> xhttpPath;
  QString probeUrl;
  QStringList disallowedApps;
  bool killSwitch = false;

  [[nodiscard]] JsonObject toMap() const;
};

}  // namespace velmo::client
