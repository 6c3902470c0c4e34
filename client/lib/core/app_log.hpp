#pragma once
// The client's diagnostic log: at most 200 time-stamped lines, kept in memory and saved to the
// preferences store at most once every 2 seconds so it survives a restart.

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QSettings>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace velmo::client {

class AppLog {
 public:
  static constexpr int maxLines = 200;
  static constexpr qsizetype maxLineLength = 290;
  static constexpr std::chrono::milliseconds saveDelay{2000};

  // Appends one line stamped with the current local time. Never fails.
  static void add(const QString& text);
  // Puts the saved lines before this run's, then adds "--- app start ---". Never fails.
  static QCoro::Task<void> restore();
  [[nodiscard]] static QStringList lines();

  // What the log needs from its surroundings; tests replace them to control time and saving.
  struct Environment {
    std::function<QDateTime()> now;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule;
    std::function<std::shared_ptr<QSettings>()> openPreferences;
  };
  [[nodiscard]] static Environment defaultEnvironment();
  // Forgets every line and the store handle and uses `environment` from now on.
  static void resetForTesting(Environment environment);

 private:
  static void _trim();
  static void _save();
};

// "M.dd HH:mm:ss " in front of the text.
[[nodiscard]] QString formatLogLine(const QDateTime& time, const QString& text);

}  // namespace velmo::client
