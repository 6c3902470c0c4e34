/*
 * Prints dates through ICU in two steps: a date and time are first encoded as the milliseconds
 * that the same clock reading would have in UTC, then printed by a formatter pinned to UTC, so the
 * fields come out as they went in. Callers do any zone conversion beforehand, as formatDateAndTime
 * does. A failure reported by ICU gives an empty string.
 */
#include "client/lib/l10n/date_format.hpp"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace velmo::client {

namespace {

// The constructor copies the UTF-16 units, so the result outlives `text`; the length is passed
// because ICU's buffer need not end in a null.
QString fromIcu(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Formats a wall-clock time given as milliseconds since the epoch read in UTC, so that the zone
// conversion stays with Qt and ICU only lays out the fields.
QString formatWallClock(qint64 wallClockMs, const char* skeleton, const QString& language) {
  const icu::Locale locale(language.toLatin1().constData());
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  // The skeleton names only the wanted fields; the locale decides their order and punctuation.
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  // The formatter takes ownership of the zone. With the system's zone instead, midnight on January
  // 5 would print as January 4 anywhere west of UTC.
  format.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
  icu::UnicodeString text;
  format.format(static_cast<UDate>(wallClockMs), text);
  return fromIcu(text);
}

qint64 asWallClockMs(const QDate& date, const QTime& time) {
  return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
}

}  // namespace

QString formatMonthDay(const QDate& date, const QString& language) {
  return formatWallClock(asWallClockMs(date, QTime(0, 0)), "MMMMd", language);
}

QString formatDateAndTime(const QDateTime& moment, const QString& language) {
  const QDateTime local = moment.toLocalTime();
  const qint64 wallClock = asWallClockMs(local.date(), local.time());
  return formatWallClock(wallClock, "yMMMd", language) + u' ' + formatWallClock(wallClock, "Hm", language);
}

}  // namespace velmo::client
