#pragma once
// Stand-in for the client's entry point until the app shell provides it; the build takes this folder only
// while client/lib/client_main.hpp does not exist.
#include <QQuickView>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace velmo::client {

QCoro::Task<void> main(QQuickView& view, QStringList arguments);

}  // namespace velmo::client
