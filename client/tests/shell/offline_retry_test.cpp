// The offline screen's retry: one check at a time, whoever asks (the timer or the button), and a screen
// that is gone when its check ends takes no harm.

#include <qcoro/qcorosignal.h>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "client/lib/features/shell/offline_retry.hpp"

using velmo::client::OfflineRetry;

namespace {

// A check that runs until the test lets it end.
class Gate : public QObject {
  Q_OBJECT

 public:
  int started = 0;
  QCoro::Task<> check() {
    ++started;
    co_await qCoro(this, &Gate::opened);
  }
  void open() { emit opened(); }

 signals:
  void opened();
};

std::unique_ptr<OfflineRetry> retryOver(Gate& gate, int interval) {
  auto retry = std::make_unique<OfflineRetry>();
  retry->setRoutine([&gate] { return gate.check(); });
  retry->setInterval(interval);
  retry->componentComplete();
  return retry;
}

}  // namespace

class OfflineRetryTest : public QObject {
  Q_OBJECT

 private slots:
  void ticksAndPressesDuringACheckAreSkipped() {
    Gate gate;
    auto retry = retryOver(gate, 20);
    QSignalSpy changes(retry.get(), &OfflineRetry::retryingChanged);
    QTRY_COMPARE(gate.started, 1);
    QVERIFY(retry->retrying());
    retry->retry();
    QTest::qWait(150);  // several ticks
    QCOMPARE(gate.started, 1);
    QCOMPARE(changes.size(), 1);
    gate.open();
    // The flag drops with the check's end, and the next tick checks again.
    QTRY_COMPARE(gate.started, 2);
    QCOMPARE(changes.size(), 3);
    QVERIFY(retry->retrying());
  }

  void thePressChecksAtOnce() {
    Gate gate;
    auto retry = retryOver(gate, OfflineRetry::defaultInterval);
    QSignalSpy changes(retry.get(), &OfflineRetry::retryingChanged);
    retry->retry();
    QCOMPARE(gate.started, 1);
    QCOMPARE(changes.size(), 1);
    gate.open();
    QTRY_COMPARE(changes.size(), 2);
    QVERIFY(!retry->retrying());
  }

  void aCheckThatEndsAfterTheScreenIsGoneIsHarmless() {
    Gate gate;
    auto retry = retryOver(gate, OfflineRetry::defaultInterval);
    retry->retry();
    retry.reset();
    gate.open();
    QTest::qWait(20);  // the check's end comes back through the event loop
    QCOMPARE(gate.started, 1);
  }
};

QTEST_GUILESS_MAIN(OfflineRetryTest)
#include "offline_retry_test.moc"
