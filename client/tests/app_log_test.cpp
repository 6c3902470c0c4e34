// The client log with a real preferences file in a temporary directory; time and the save timer are
// injected so nothing waits.

#include <qcoro/qcorotask.h>
#include <QTemporaryDir>
#include <QTest>

#include "client/lib/core/app_log.hpp"
#include "client/lib/core/preferences.hpp"

using namespace velmo::client;

// Drives the static AppLog through injected hooks: a settable clock, a scheduler that only records
// what it is given, and an opener that can report no store. Lines added before restore() live in
// memory; restore() puts the saved lines in front of them, adds a start line and from then on lets
// saves be scheduled. Because the log is shared static state, init() empties the store and resets
// the log before each test.
class AppLogTest : public QObject {
  Q_OBJECT

  QTemporaryDir _dir;
  QDateTime _now;
  // Saves the log has asked for, each with its delay. They run only when a test calls
  // runScheduled(), so the delay can be checked without waiting for it.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> _scheduled;
  bool _storeAvailable = true;

  void resetLog() {
    _scheduled.clear();
    _storeAvailable = true;
    AppLog::resetForTesting({
        .now = [this] { return _now; },
        .schedule = [this](std::chrono::milliseconds delay,
                           std::function<void()> run) { _scheduled.emplace_back(delay, std::move(run)); },
        .openPreferences = [this] { return _storeAvailable ? openPreferences() : nullptr; },
    });
  }

  void runScheduled() {
    // The list is moved out before anything runs, because a callback that schedules again would
    // otherwise grow the vector under the loop. The clear() then gives the moved-from vector a
    // definite empty state.
    auto due = std::move(_scheduled);
    _scheduled.clear();
    for (auto& [delay, run] : due) run();
  }

  static QStringList saved() { return openPreferences()->value("solvane.app_log").toStringList(); }
  static void store(const QStringList& lines) {
    auto preferences = openPreferences();
    preferences->setValue("solvane.app_log", lines);
    preferences->sync();
  }

 private slots:
  void initTestCase() {
    QVERIFY(_dir.isValid());
    // QSettings::setPath() affects only objects created afterwards, so this has to precede the
    // first openPreferences().
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _dir.path());
  }

  void init() {
    openPreferences()->clear();
    _now = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3), Qt::LocalTime);
    resetLog();
  }

  void lineFormat_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("line");
    QTest::newRow("single-digit month and day")
        << QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3)) << "3.07 09:05:03 x";
    QTest::newRow("december evening")
        << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)) << "12.31 23:59:59 x";
    QTest::newRow("midnight") << QDateTime(QDate(2026, 1, 10), QTime(0, 0, 0)) << "1.10 00:00:00 x";
  }
  void lineFormat() {
    QFETCH(QDateTime, time);
    QFETCH(QString, line);
    _now = time;
    AppLog::add("x");
    QCOMPARE(AppLog::lines(), QStringList{line});
  }

  void longTextIsCutTo290() {
    AppLog::add(QString(400, u'a'));
    const QString line = AppLog::lines().constFirst();
    // The limit includes the stamp: 14 characters of "3.07 09:05:03 " leave room for 276 of the
    // 400 letters.
    QCOMPARE(line.size(), 290);
    QVERIFY(line.startsWith("3.07 09:05:03 aaa"));
  }

  void cutNeverSplitsASurrogatePair() {
    // 14 characters of stamp, then 275 letters put the 290th unit on a pair's first half.
    AppLog::add(QString(275, u'a') + QString::fromUcs4(U"\U0001F600", 1).repeated(10));
    const QString line = AppLog::lines().constFirst();
    // 14 + 275 = 289 units fit whole; the 290th would be half a character, so the line ends one
    // unit short of the limit.
    QCOMPARE(line.size(), 289);
    QVERIFY(!line.back().isHighSurrogate());
  }

  void keepsTheNewest200() {
    for (int i = 0; i < 250; ++i) AppLog::add(QString::number(i));
    const QStringList lines = AppLog::lines();
    QCOMPARE(lines.size(), 200);
    // Of 0 to 249 the first fifty are dropped. The space before the number keeps " 50" from
    // matching 150.
    QVERIFY(lines.constFirst().endsWith(" 50"));
    QVERIFY(lines.constLast().endsWith(" 249"));
  }

  void linesIsACopy() {
    AppLog::add("one");
    QStringList copy = AppLog::lines();
    AppLog::add("two");
    copy.append("mine");
    // One line from the log plus "mine": the later "two" does not reach a list taken earlier, nor
    // does "mine" reach the log.
    QCOMPARE(copy.size(), 2);
    QCOMPARE(AppLog::lines().size(), 2);
    QVERIFY(AppLog::lines().constLast().endsWith(" two"));
  }

  void nothingIsSavedBeforeRestore() {
    AppLog::add("early");
    QVERIFY(_scheduled.empty());
  }

  void restoreMergesSavedLinesBeforeThisRun() {
    QStringList stored;
    for (int i = 0; i < 190; ++i) stored << QStringLiteral("saved %1").arg(i);
    store(stored);
    for (int i = 0; i < 20; ++i) AppLog::add(QStringLiteral("early %1").arg(i));

    QCoro::waitFor(AppLog::restore());
    const QStringList lines = AppLog::lines();
    QCOMPARE(lines.size(), 200);
    // Newest 200 of the 210 were kept (saved 0..9 dropped); the start line then pushed out "saved 10".
    QCOMPARE(lines.constFirst(), QStringLiteral("saved 11"));
    // Saved 11 to 189 fill indexes 0 to 178, so this run's first line sits at 179 and the start
    // line at 199.
    QVERIFY(lines[179].endsWith(" early 0"));
    QVERIFY(lines.constLast().endsWith(" --- app start ---"));
  }

  void burstIsSavedOnceAfterTwoSeconds() {
    QCoro::waitFor(AppLog::restore());
    QCOMPARE(_scheduled.size(), 1u);  // the start line schedules the first save
    QCOMPARE(_scheduled.front().first, std::chrono::milliseconds(2000));
    _now = _now.addSecs(1);
    AppLog::add("first");
    _now = _now.addSecs(1);
    AppLog::add("second");
    // Later lines join the save already pending; they neither add another nor restart its delay.
    QCOMPARE(_scheduled.size(), 1u);
    QVERIFY(saved().isEmpty());

    runScheduled();
    const QStringList lines = saved();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].endsWith(" first") && lines[2].endsWith(" second"));

    AppLog::add("later");
    // runScheduled() emptied the list, so this one entry is new: a finished save must let the next
    // line schedule again.
    QCOMPARE(_scheduled.size(), 1u);  // a new burst schedules a new save
  }

  void unavailableStoreKeepsTheLogInMemory() {
    _storeAvailable = false;
    AppLog::add("before");
    QCoro::waitFor(AppLog::restore());
    AppLog::add("after");
    // Without a store, restore() still adds its start line, but neither that line nor a later one
    // may schedule a save.
    QVERIFY(_scheduled.empty());
    QCOMPARE(AppLog::lines().size(), 3);
    QVERIFY(AppLog::lines()[1].endsWith(" --- app start ---"));
  }

  void savedLinesAreTakenBackAsTheyAre() {
    const QString old = QStringLiteral("1.01 00:00:00 ") + QString(400, u'z');
    store({old});
    QCoro::waitFor(AppLog::restore());
    // The old line has 14 + 400 = 414 characters, well over 290: the cut applies when a line is
    // added, not when it is read back.
    QCOMPARE(AppLog::lines().constFirst(), old);
  }
};

QTEST_GUILESS_MAIN(AppLogTest)
#include "app_log_test.moc"
