#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>

#include "client/lib/client_main.hpp"
#include "client/lib/l10n/language.hpp"

namespace velmo::client {

// An empty page in the client's background colour, in the language the client would choose: enough for
// the host's own tests, and the program loads the client library as it will with the real entry point.
QCoro::Task<void> main(QQuickView& view, QStringList) {
  auto* component = new QQmlComponent(view.engine(), &view);
  component->setData("import QtQuick\nRectangle { color: \"#0B0D12\" }", QUrl());
  QObject* root = component->create();
  root->setObjectName(resolveLanguage({QLocale::system()}));
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setContent(QUrl(), component, root);
  co_return;
}

}  // namespace velmo::client
