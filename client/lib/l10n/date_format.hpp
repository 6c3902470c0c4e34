#pragma once
// Dates in the active language, by the standard (CLDR) date skeletons.

#include <QDate>
#include <QDateTime>
#include <QString>

namespace velmo::client {

// Month name and day ("MMMMd"): "January 5" in English, "5 января" in Russian.
[[nodiscard]] QString formatMonthDay(const QDate& date, const QString& language);
// Abbreviated date with year ("yMMMd"), a space and 24-hour time ("Hm"), in the local time of `moment`.
[[nodiscard]] QString formatDateAndTime(const QDateTime& moment, const QString& language);

}  // namespace velmo::client
