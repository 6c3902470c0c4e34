#pragma once
// The client's entry point, called by the desktop host on its running QGuiApplication.

#include <qcoro/qcorotask.h>
#include <QStringList>
#include <QUrl>

class QQuickView;

namespace velmo::client {

// Reads what must be known before the first frame, creates the long-lived objects (they live as long
// as `view`) and sets the root component as the view's content; it returns once the root is handed
// over. `arguments` are the host's command line, which the client does not use.
QCoro::Task<void> main(QQuickView& view, QStringList arguments);

// Where the root component lives in the app's resources.
[[nodiscard]] QUrl rootComponentUrl();

}  // namespace velmo::client
