#pragma once
// The offline screen's retry: the sign-in check again every 5 seconds and on request, never two at
// once. A tick or press that comes while a check runs is skipped.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <functional>

namespace velmo::client {

class OfflineRetry : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(bool retrying READ retrying NOTIFY retryingChanged)
  Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)

 public:
  static constexpr int defaultInterval = 5000;

  explicit OfflineRetry(QObject* parent = nullptr);

  [[nodiscard]] bool retrying() const { return _retrying; }
  [[nodiscard]] int interval() const { return _timer.interval(); }
  void setInterval(int ms);

  Q_INVOKABLE void retry();
  // What a retry runs; the sign-in check of the scope's auth controller unless set before completion.
  void setRoutine(std::function<QCoro::Task<>()> routine) { _routine = std::move(routine); }

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void retryingChanged();
  void intervalChanged();

 private:
  void _setRetrying(bool retrying);

  QTimer _timer;
  std::function<QCoro::Task<>()> _routine;
  bool _retrying = false;
};

}  // namespace velmo::client
