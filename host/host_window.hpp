#pragma once
// The host's one top-level window, in which the client draws everything.
#include <QElapsedTimer>
#include <QQuickView>

namespace velmo::host {

// Title "velmo VPN"; outer frame 440 x 820 at 10, 10 in logical pixels, which Qt scales by the DPI of
// the monitor the window is on (150 %: 660 x 1230 at 15, 15).
void placeHostWindow(QQuickView& view);

// Shows the window once the client has drawn its first frame into it, so nothing half-drawn is ever seen.
// `sinceStart` times that frame for the log.
void showAfterFirstFrame(QQuickView& view, const QElapsedTimer& sinceStart);

// A later start asked for the window: restored when minimised, raised and given the focus, with the
// later start's activation token when it had one.
void bringForward(QWindow& window, const QByteArray& activationToken);

}  // namespace velmo::host
