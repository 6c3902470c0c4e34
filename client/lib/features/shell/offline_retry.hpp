#pragma once
// The offline screen's retry: the sign-in check again every 5 seconds and on request, never two at
// once. A tick or press that comes while a check runs is skipped.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace velmo::client {

class AuthController;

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

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void retryingChanged();
  void intervalChanged();

 private:
  void _setRetrying(bool retrying);

  QTimer _timer;
  QPointer<AuthController> _auth;
  bool _retrying = false;
};

}  // namespace velmo::client
