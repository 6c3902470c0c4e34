/*
 * Builds device records, alone or joined with the node the device connects to. A device
 * configuration reads its "device" object twice, once as a plain Device and once for the two
 * credentials stored beside those fields.
 */
#include "client/lib/core/api/models.hpp"
#include "client/lib/core/api/record_reader.hpp"

namespace velmo::client {

Device Device::fromJson(const JsonObject& json) {
  const RecordReader read(json, QStringLiteral("Device"));
  Device record;
  record.id = read.requiredString(u"id");
  record.name = read.requiredString(u"name");
  const JsonObject addresses = read.optionalObject(u"addresses").value_or(JsonObject{});
  // The reader holds only a reference to the object, so the addresses need a named local that
  // outlives it. Without addresses both fields fall back to their defaults.
  const RecordReader readAddresses(addresses, QStringLiteral("Device.addresses"));
  record.ipv4 = readAddresses.optionalString(u"ipv4", QString());
  record.ipv6 = readAddresses.optionalString(u"ipv6", QString());
  record.platform = read.optionalString(u"platform", QStringLiteral("other"));
  (void)read.optionalTime(u"createdAt");
  record.lastSeenAt = read.optionalTime(u"lastSeenAt");
  return record;
}

DeviceConfig DeviceConfig::fromJson(const JsonObject& json) {
  const RecordReader read(json, QStringLiteral("DeviceConfig"));
  const JsonObject device = read.requiredObject(u"device");
  const RecordReader readDevice(device, QStringLiteral("DeviceConfig.device"));
  // _nodeWithParams must run before VpnNode::fromJson, which throws when "city" is missing or
  // null.
  DeviceConfig record{
      .device = Device::fromJson(device),
      .presharedKey = readDevice.requiredString(u"presharedKey"),
      .xrayUuid = readDevice.requiredString(u"xrayUuid"),
      .node = VpnNode::fromJson(_nodeWithParams(read.requiredObject(u"node"))),
  };
  return record;
}

}  // namespace velmo::client
