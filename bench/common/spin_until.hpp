#pragma once
// Runs the Qt event loop in short slices until `done` holds, so a benchmark times a stage change to
// within a few milliseconds (QTest::qWaitFor sleeps 10 ms between its looks).

#include <QCoreApplication>
#include <QElapsedTimer>

namespace velmo::bench {

// False when `limitMs` passed first.
template <typename Done>
bool spinUntil(Done done, int limitMs) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace velmo::bench
