/*
 * Keeps one process-wide list of log lines behind static methods. Adding a line stamps it,
 * shortens it, appends it and trims the list; once restoring has opened the preferences, it also
 * schedules a delayed save, which covers later lines too. Clock, timer and store are reached
 * through the replaceable environment held in the same shared state.
 */
#include "client/lib/core/app_log.hpp"

#include <QTimer>

#include "client/lib/core/preferences.hpp"

namespace velmo::client {

namespace {

const QString logKey = QStringLiteral("solvane.app_log");

struct LogState {
  QStringList lines;
  std::shared_ptr<QSettings> preferences;
  bool saveScheduled = false;
  AppLog::Environment environment = AppLog::defaultEnvironment();
};

LogState& state() {
  static LogState instance;
  return instance;
}

}  // namespace

QString formatLogLine(const QDateTime& time, const QString& text) {
  const QDate date = time.date();
  const QTime clock = time.time();
  return QStringLiteral("%1.%2 %3:%4:%5 ")
             .arg(date.month())
             .arg(date.day(), 2, 10, QLatin1Char('0'))
             .arg(clock.hour(), 2, 10, QLatin1Char('0'))
             .arg(clock.minute(), 2, 10, QLatin1Char('0'))
             .arg(clock.second(), 2, 10, QLatin1Char('0')) +
         text;
}

AppLog::Environment AppLog::defaultEnvironment() {
  return {
      .now = [] { return QDateTime::currentDateTime(); },
      .schedule = [](std::chrono::milliseconds delay,
                     std::function<void()> run) { QTimer::singleShot(delay, std::move(run)); },
      .openPreferences = [] { return velmo::client::openPreferences(); },
  };
}

void AppLog::resetForTesting(Environment environment) {
  state() = LogState{
      .lines = {}, .preferences = nullptr, .saveScheduled = false, .environment = std::move(environment)};
}

void AppLog::add(const QString& text) {
  LogState& s = state();
  QString line = formatLogLine(s.environment.now(), text);
  // The limit counts the stamp too: "5.07 09:03:04 " takes 14 of the 290 UTF-16 units, leaving 276
  // for the text.
  if (line.size() > maxLineLength) {
    line.truncate(maxLineLength);
    // A cut between the halves of a surrogate pair would leave text that can't be saved as UTF-8.
    if (line.back().isHighSurrogate()) line.chop(1);
  }
  s.lines.append(std::move(line));
  _trim();
  // Until restore() has opened the store, lines only gather in memory. The flag lets one pending
  // timer serve a whole burst of lines.
  if (s.preferences && !s.saveScheduled) {
    s.saveScheduled = true;
    s.environment.schedule(saveDelay, [] { _save(); });
  }
}

void AppLog::_trim() {
  QStringList& lines = state().lines;
  // Drops the oldest lines: with 203 held, the first 3 go.
  if (lines.size() > maxLines) lines.remove(0, lines.size() - maxLines);
}

void AppLog::_save() {
  LogState& s = state();
  // Cleared before the store check, so the next add() can schedule again.
  s.saveScheduled = false;
  if (!s.preferences) return;
  s.preferences->setValue(logKey, s.lines);
  s.preferences->sync();  // a failed write is of no use to report
}

QCoro::Task<void> AppLog::restore() {
  LogState& s = state();
  try {
    s.preferences = s.environment.openPreferences();
    if (s.preferences) {
      const QStringList saved = s.preferences->value(logKey).toStringList();
      s.lines = saved + s.lines;
      _trim();
    }
  } catch (...) {
    // The log keeps what it holds; without a store it stays in memory for this run.
  }
  // With an open store this also schedules the save that writes the merged list.
  add(QStringLiteral("--- app start ---"));
  co_return;
}

QStringList AppLog::lines() { return state().lines; }

}  // namespace velmo::client
