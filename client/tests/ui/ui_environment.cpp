#include "client/tests/ui/ui_environment.hpp"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include "client/lib/ui/fonts.hpp"
#include "client/tests/ui/ui_fixture.hpp"

namespace velmo::client::testing {

void prepareUiProcess() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

void prepareUiApplication() {
  // As the app has them, so that the pictures show its flags.
  installBundledFonts();
  qmlRegisterType<UiFixture>("VelmoTest", 1, 0, "UiFixture");
}

void prepareUiEngine(QQmlEngine& engine) { engine.addImportPath(QStringLiteral("qrc:/")); }

}  // namespace velmo::client::testing
