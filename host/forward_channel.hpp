#pragma once
// How a later start asks the running instance to bring its window forward.
#include <QByteArray>
#include <QObject>
#include <memory>

namespace velmo::host {

class ForwardChannel : public QObject {
  Q_OBJECT

 public:
  // The running instance's end: `forwardRequested` each time a later start asks. It listens from before
  // the window exists, so a start that comes while the first one still starts up is not lost.
  [[nodiscard]] static std::unique_ptr<ForwardChannel> listen();

  // A later start's end: asks the running instance; false when it could not be reached.
  [[nodiscard]] static bool askRunningInstance();

 signals:
  // `activationToken`: the one the desktop gave the later start (Wayland's xdg-activation, X11's startup
  // notification), without which a compositor may refuse the window the focus; empty when there was none.
  void forwardRequested(const QByteArray& activationToken);

 protected:
  ForwardChannel() = default;
};

}  // namespace velmo::host
