#pragma once
// Records of the backend API as the client reads them. Each is an immutable value built by its
// `fromJson`, which either returns the record or throws FormatException (see record_reader.hpp).

#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "client/lib/core/api/json.hpp"

namespace velmo::client {

struct Subscription {
  QString plan;
  qint64 deviceLimit = 0;
  qint64 deviceCount = 0;

  static Subscription fromJson(const JsonObject& json);
};

struct TrafficUsage {
  bool limited = false;
  qint64 usedBytes = 0;
  std::optional<qint64> limitBytes;
  bool throttled = false;
  std::optional<qint64> throttleKbit;
  std::optional<QDateTime> resetsAt;

  // Used bytes over the limit, clamped to 0..1; 0 without a positive limit.
  [[nodiscard]] double fraction() const;

  static TrafficUsage fromJson(const JsonObject& json);
};

struct Account {
  QString email;
  QString status;
  Subscription subscription;
  std::optional<TrafficUsage> usage;

  [[nodiscard]] bool isPending() const { return status == QStringLiteral("pending"); }

  static Account fromJson(const JsonObject& json);
};

struct Device {
  QString id;
  QString name;
  QString ipv4;
  QString ipv6;
  QString platform;
  std::optional<QDateTime> lastSeenAt;

  static Device fromJson(const JsonObject& json);
};

struct WireGuardParams {
  QString endpoint;
  QString publicKey;

  static WireGuardParams fromJson(const JsonObject& json);
};

struct XrayParams {
  QString endpoint;
  QString publicKey;
  QString shortId;
  QString sni;
  QString flow;
  QString fingerprint;
  std::optional<QString> xhttpPath;

  static XrayParams fromJson(const JsonObject& json);
};

struct AmneziaWgParams {
  std::optional<QString> ipv4;
  std::optional<QString> ipv6;
  QString endpoint;
  QString publicKey;
  qint64 mtu = 1380;
  // The obfuscation parameters in the order the backend sent them, values in their text form.
  std::vector<std::pair<QString, QString>> params;

  // "name=value" lines joined by line feeds, no line feed after the last.
  [[nodiscard]] QString obfuscation() const;

  static AmneziaWgParams fromJson(const JsonObject& json);
};

struct VpnNode {
  QString code;
  QString displayName;
  QString countryCode;
  QString city;
  WireGuardParams wireguard;
  std::optional<XrayParams> xray;
  std::optional<AmneziaWgParams> amneziawg;
  std::optional<QString> probeUrl;
  std::optional<QString> exitIpv4;
  qint64 tier = 0;
  qint64 spare = 100;

  // The flag of the country code as regional indicator symbols, or a white flag.
  [[nodiscard]] QString flagEmoji() const;

  static VpnNode fromJson(const JsonObject& json);
};

struct DeviceConfig {
  Device device;
  QString presharedKey;
  QString xrayUuid;
  VpnNode node;

  static DeviceConfig fromJson(const JsonObject& json);
};

struct NodeList {
  QString dns;
  std::vector<VpnNode> nodes;

  static NodeList fromJson(const JsonObject& json);
};

struct SeenAddress {
  QString ip;
  std::optional<QString> nodeCode;

  static SeenAddress fromJson(const JsonObject& json);
};

// The node object of a device configuration may lack "city" and "loadPercent"; this gives them the
// defaults the node list always carries.
[[nodiscard]] JsonObject _nodeWithParams(const JsonObject& node);

}  // namespace velmo::client
