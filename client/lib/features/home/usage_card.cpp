/*
 * Turns a traffic report into the card's texts, fraction and colour role, or into nothing when
 * there is no limit to measure against. The limit and speed texts are made first because the notes
 * reuse them.
 */
#include "client/lib/features/home/usage_card.hpp"

#include <algorithm>
#include <cmath>

#include "client/lib/features/home/shown_bytes.hpp"
#include "client/lib/l10n/app_localizations.hpp"
#include "client/lib/l10n/date_format.hpp"

namespace velmo::client {

std::optional<UsageCard> usageCard(const std::optional<TrafficUsage>& usage,
                                   const AppLocalizations& catalog) {
  if (!usage || !usage->limited || !usage->limitBytes) return std::nullopt;
  const QString limit = shownBytes(catalog, *usage->limitBytes);
  // Whole megabits, halves rounded up: 1500 becomes 1.5 and shows as 2, and a missing value counts
  // as 1000 and shows as 1.
  const qint64 megabits = std::llround(static_cast<double>(usage->throttleKbit.value_or(1000)) / 1000.0);
  const QString speed = QString::number(megabits) + catalog.megabitsSuffix();
  // Without a reset date the sentence ends at the speed rather than at a dangling "until".
  QString until;
  if (usage->resetsAt)
    until = catalog.usageUntil() + formatMonthDay(usage->resetsAt->toLocalTime().date(), catalog.language());

  UsageCard card;
  card.title = catalog.trafficThisMonth();
  card.amount = shownBytes(catalog, usage->usedBytes) + catalog.usageOf() + limit;
  card.fraction = usage->fraction();
  const bool near = card.fraction >= 0.8;
  // Throttling is tested before the fraction, so a throttled account gets the danger note even at
  // 0.5.
  if (usage->throttled) {
    card.role = QStringLiteral("danger");
    card.note = catalog.limitReachedPrefix() + speed + until;
  } else if (near) {
    card.role = QStringLiteral("warning");
    card.note = catalog.limitNearPrefix() + limit + catalog.limitNearMiddle() + speed + until;
  } else {
    card.role = QStringLiteral("accent");
  }
  return card;
}

}  // namespace velmo::client
