#include <QQmlComponent>
#include <QQmlEngine>

#include "client/lib/client_main.hpp"

namespace velmo::client {

// An empty page in the client's background colour: enough for the host's own tests.
QCoro::Task<void> main(QQuickView& view, QStringList) {
  auto* component = new QQmlComponent(view.engine(), &view);
  component->setData("import QtQuick\nRectangle { color: \"#0B0D12\" }", QUrl());
  QObject* root = component->create();
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setContent(QUrl(), component, root);
  co_return;
}

}  // namespace velmo::client
