#include "host/host_window.hpp"

#include <QColor>

#include "host/host_log.hpp"
#include "host/native_desktop.hpp"

using namespace Qt::StringLiterals;

namespace velmo::host {
namespace {

constexpr QPoint kOrigin{10, 10};
constexpr QSize kOuterSize{440, 820};
// The client's page background, for the moment between a resize and the frame that follows it.
const QColor kPageBackground(0x0B, 0x0D, 0x12);

}  // namespace

void placeHostWindow(QQuickView& view) {
  view.setTitle(u"velmo VPN"_s);
  view.setColor(kPageBackground);
  // The native window exists from here on, so its frame is known (Windows: from the window style; an X11
  // window manager adds its frame only once the window is mapped).
  view.create();
  const QMargins frame = view.frameMargins();
  view.resize(kOuterSize.shrunkBy(frame));
  view.setFramePosition(kOrigin);
}

void showAfterFirstFrame(QQuickView& view, const QElapsedTimer& sinceStart) {
  // Windows cloaks the window: it is drawn but not composed. Elsewhere it stays transparent, which
  // compositing window managers honour.
  const bool cloaked = prepareHostWindow(view.winId());
  if (!cloaked) view.setOpacity(0.0);
  QObject::connect(
      &view, &QQuickWindow::frameSwapped, &view,
      [&view, cloaked, sinceStart] {
        if (cloaked) {
          revealWindow(view.winId());
        } else {
          view.setOpacity(1.0);
        }
        qCInfo(hostLog) << "first frame" << sinceStart.elapsed() << "ms after start";
      },
      Qt::SingleShotConnection);
  view.show();
}

void bringForward(QWindow& window, const QByteArray& activationToken) {
  // Before its first frame the window is about to come up at the front anyway.
  if (!window.isVisible()) return;
  // Qt's Wayland activation takes the token from the environment, as it does for the program's own first
  // window; it is taken out again so that nothing started later inherits a used token.
  if (!activationToken.isEmpty()) {
    qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    qCInfo(hostLog) << "brought forward with the later start's activation token";
  }
  if (window.windowStates() & Qt::WindowMinimized) {
    window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
  }
  window.raise();
  window.requestActivate();
  if (!activationToken.isEmpty()) qunsetenv("XDG_ACTIVATION_TOKEN");
}

}  // namespace velmo::host
