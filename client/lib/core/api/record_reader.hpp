#pragma once
// The reading rules shared by every backend record: required and optional keys, integers versus
// numbers, lenient times, validated-and-dropped keys. Every failure is a FormatException that names
// the record, the key and what was found.

#include <QDateTime>
#include <QString>
#include <optional>

#include "client/lib/core/api/json.hpp"

namespace velmo::client {

class RecordReader {
 public:
  RecordReader(const JsonObject& object, QString record) : _object(object), _record(std::move(record)) {}

  [[nodiscard]] QString requiredString(QStringView key) const;
  [[nodiscard]] QString optionalString(QStringView key, const QString& fallback) const;
  [[nodiscard]] std::optional<QString> optionalString(QStringView key) const;

  [[nodiscard]] bool optionalBool(QStringView key, bool fallback) const;

  // Integers must be written without fraction or exponent and fit 64 bits.
  [[nodiscard]] std::optional<qint64> optionalInteger(QStringView key) const;
  [[nodiscard]] qint64 optionalInteger(QStringView key, qint64 fallback) const;
  // Any number; a fraction is truncated toward zero. Values outside 64 bits fail.
  [[nodiscard]] std::optional<qint64> optionalNumber(QStringView key) const;

  // A string holding an ISO 8601 time, in local time; an unparsable string counts as absent.
  [[nodiscard]] std::optional<QDateTime> optionalTime(QStringView key) const;

  [[nodiscard]] JsonObject requiredObject(QStringView key) const;
  [[nodiscard]] std::optional<JsonObject> optionalObject(QStringView key) const;
  [[nodiscard]] const JsonArray& requiredArray(QStringView key) const;

  [[noreturn]] void fail(QStringView key, const QString& problem) const;

 private:
  // The value under key, or null when it is absent or JSON null.
  [[nodiscard]] const JsonValue* present(QStringView key) const;
  [[noreturn]] void wrongType(QStringView key, const QString& expected, const JsonValue* found) const;

  const JsonObject& _object;
  QString _record;
};

// Lenient ISO 8601: "2024-03-07T09:05:03Z", "2024-03-07 09:05:03.123456+02:00", "20240307T090503",
// "2024-03-07". Without an offset the time is taken as local time. The result is in local time.
[[nodiscard]] std::optional<QDateTime> parseIsoTime(const QString& text);

}  // namespace velmo::client
