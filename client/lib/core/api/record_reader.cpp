/*
 * Checks and extracts single keys from a JSON object for the record builders. Optional readers go
 * through present, so absent and null both mean no value, while a wrong type still throws.
 * Required readers look the key up directly, so their error can tell a null from a missing key.
 * Failures end in fail, which throws, so code after a failed check can dereference the value
 * freely.
 */
#include "client/lib/core/api/record_reader.hpp"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

#include "client/lib/core/api/api_errors.hpp"

namespace velmo::client {

const JsonValue* RecordReader::present(QStringView key) const {
  const JsonValue* value = _object.find(key);
  return value && !value->isNull() ? value : nullptr;
}

// A typical message reads: Device: "id" must be a string, got null.
void RecordReader::fail(QStringView key, const QString& problem) const {
  throw FormatException(QStringLiteral("%1: \"%2\" %3").arg(_record, key.toString(), problem));
}

// A null pointer stands for an absent key and is reported as "nothing"; a JSON null arrives as a
// value and is reported by its type name.
void RecordReader::wrongType(QStringView key, const QString& expected, const JsonValue* found) const {
  const QString got = found ? jsonTypeName(found->type()) : QStringLiteral("nothing");
  fail(key, QStringLiteral("must be %1, got %2").arg(expected, got));
}

QString RecordReader::requiredString(QStringView key) const {
  const JsonValue* value = _object.find(key);
  if (!value || !value->asString()) wrongType(key, QStringLiteral("a string"), value);
  return *value->asString();
}

std::optional<QString> RecordReader::optionalString(QStringView key) const {
  const JsonValue* value = present(key);
  if (!value) return std::nullopt;
  if (!value->asString()) wrongType(key, QStringLiteral("a string"), value);
  return *value->asString();
}

QString RecordReader::optionalString(QStringView key, const QString& fallback) const {
  return optionalString(key).value_or(fallback);
}

bool RecordReader::optionalBool(QStringView key, bool fallback) const {
  const JsonValue* value = present(key);
  if (!value) return fallback;
  if (!value->asBool()) wrongType(key, QStringLiteral("a boolean"), value);
  return *value->asBool();
}

std::optional<qint64> RecordReader::optionalInteger(QStringView key) const {
  const JsonValue* value = present(key);
  if (!value) return std::nullopt;
  const JsonNumber* number = value->asNumber();
  // The two checks give different errors: 5.0 or 5e0 is not an integer as written, while a whole
  // number too large for 64 bits is out of range.
  if (!number || !number->integral) wrongType(key, QStringLiteral("an integer"), value);
  if (!number->integer) fail(key, QStringLiteral("is out of range"));
  return *number->integer;
}

qint64 RecordReader::optionalInteger(QStringView key, qint64 fallback) const {
  return optionalInteger(key).value_or(fallback);
}

std::optional<qint64> RecordReader::optionalNumber(QStringView key) const {
  const JsonValue* value = present(key);
  if (!value) return std::nullopt;
  const JsonNumber* number = value->asNumber();
  if (!number) wrongType(key, QStringLiteral("a number"), value);
  // Exact integers return before the double is used, since a double cannot hold every 64-bit
  // value.
  if (number->integer) return *number->integer;
  // Truncating comes before the range check, so 2.9 gives 2 and -2.9 gives -2. The check must
  // precede the cast, which is undefined for values that do not fit.
  const double truncated = std::trunc(number->value);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0) {
    fail(key, QStringLiteral("is out of range"));
  }
  return static_cast<qint64>(truncated);
}

std::optional<QDateTime> RecordReader::optionalTime(QStringView key) const {
  const std::optional<QString> text = optionalString(key);
  // Lenient only about the text: an unreadable time gives no value, but a number or object under
  // the key throws in optionalString.
  return text ? parseIsoTime(*text) : std::nullopt;
}

JsonObject RecordReader::requiredObject(QStringView key) const {
  const JsonValue* value = _object.find(key);
  if (!value || !value->asObject()) wrongType(key, QStringLiteral("an object"), value);
  return *value->asObject();
}

std::optional<JsonObject> RecordReader::optionalObject(QStringView key) const {
  const JsonValue* value = present(key);
  if (!value) return std::nullopt;
  if (!value->asObject()) wrongType(key, QStringLiteral("an object"), value);
  return *value->asObject();
}

// The reference points into the object being read and is valid only while that object keeps the
// array.
const JsonArray& RecordReader::requiredArray(QStringView key) const {
  const JsonValue* value = _object.find(key);
  if (!value || !value->asArray()) wrongType(key, QStringLiteral("an array"), value);
  return *value->asArray();
}

std::optional<QDateTime> parseIsoTime(const QString& text) {
  // The year takes four to six digits. In "20240307" it first grabs 202403, then backtracks to
  // 2024 so that month and day can match. An offset is accepted only after a time.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^\s*([+-]?\d{4,6})-?(\d{2})-?(\d{2})(?:[Tt ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d+))?)?)?)"
      R"(\s?([Zz]|[+-]\d{2}(?::?\d{2})?)?)?\s*$)"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;

  // The pattern checks only digit counts; isValid rejects dates such as 30 February.
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  const QString fraction = m.captured(7);
  // Padding on the right keeps the scale: "5" becomes 500 ms, and "123456" is cut to 123.
  const int millis = fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, u'0').toInt();
  // Parts that were not matched are empty and convert to 0, so a bare date means midnight.
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), millis);
  if (!time.isValid()) return std::nullopt;

  const QString zone = m.captured(8);
  if (zone.isEmpty()) return QDateTime(date, time, Qt::LocalTime).toLocalTime();
  if (zone.compare(u"z", Qt::CaseInsensitive) == 0) return QDateTime(date, time, Qt::UTC).toLocalTime();

  const int sign = zone.startsWith(u'-') ? -1 : 1;
  // Dropping the colon lets "+05:30" and "+0530" share one path: 5 hours and 30 minutes, 19800
  // seconds. "+02" has no minute digits and counts as zero minutes.
  const QString digits = zone.mid(1).remove(u':');
  const int hours = digits.left(2).toInt();
  const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
  if (hours > 23 || minutes > 59) return std::nullopt;
  return QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60))).toLocalTime();
}

}  // namespace velmo::client
