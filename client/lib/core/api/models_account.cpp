/*
 * Turns the backend's account answers into records. Account::fromJson checks its own keys, then
 * hands the nested subscription and usage objects to their own fromJson, so a problem at either
 * level throws and no partly filled record is returned.
 */
#include <algorithm>

#include "client/lib/core/api/models.hpp"
#include "client/lib/core/api/record_reader.hpp"

namespace velmo::client {

Subscription Subscription::fromJson(const JsonObject& json) {
  const RecordReader read(json, QStringLiteral("Subscription"));
  Subscription record;
  record.plan = read.optionalString(u"plan", QStringLiteral("free"));
  (void)read.optionalString(u"status");
  record.deviceLimit = read.optionalInteger(u"deviceLimit", 0);
  record.deviceCount = read.optionalInteger(u"deviceCount", 0);
  return record;
}

TrafficUsage TrafficUsage::fromJson(const JsonObject& json) {
  const RecordReader read(json, QStringLiteral("TrafficUsage"));
  TrafficUsage record;
  record.limited = read.optionalBool(u"limited", false);
  // Byte counts go through optionalNumber, so 1.5e3 is taken as 1500 where optionalInteger would
  // throw.
  record.usedBytes = read.optionalNumber(u"usedBytes").value_or(0);
  record.limitBytes = read.optionalNumber(u"limitBytes");
  record.throttled = read.optionalBool(u"throttled", false);
  record.throttleKbit = read.optionalNumber(u"throttleKbit");
  record.resetsAt = read.optionalTime(u"resetsAt");
  return record;
}

double TrafficUsage::fraction() const {
  // The zero check keeps the division defined. 750 used of 1000 gives 0.75, and 1200 of 1000 is
  // clamped to 1.
  if (!limitBytes || *limitBytes == 0) return 0;
  return std::clamp(static_cast<double>(usedBytes) / static_cast<double>(*limitBytes), 0.0, 1.0);
}

Account Account::fromJson(const JsonObject& json) {
  const RecordReader read(json, QStringLiteral("Account"));
  Account record;
  (void)read.requiredString(u"id");
  record.email = read.requiredString(u"email");
  record.status = read.optionalString(u"status", QStringLiteral("active"));
  // A missing or null subscription is read as an empty object, which yields plan "free" and both
  // counts 0; missing usage stays unset instead.
  record.subscription = Subscription::fromJson(read.optionalObject(u"subscription").value_or(JsonObject{}));
  if (const std::optional<JsonObject> usage = read.optionalObject(u"usage")) {
    record.usage = TrafficUsage::fromJson(*usage);
  }
  return record;
}

}  // namespace velmo::client
