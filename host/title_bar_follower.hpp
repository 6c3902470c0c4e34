#pragma once
// Keeps a window's title bar in the system theme while the program runs.
#include <QAbstractNativeEventFilter>
#include <QWindow>

namespace velmo::host {

class TitleBarFollower final : public QAbstractNativeEventFilter {
 public:
  explicit TitleBarFollower(QWindow& window) : _window(window) {}

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  QWindow& _window;
};

}  // namespace velmo::host
