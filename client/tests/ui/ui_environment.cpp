#include "client/tests/ui/ui_environment.hpp"

#include <QFontDatabase>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include "client/tests/ui/ui_fixture.hpp"

namespace velmo::client::testing {

void prepareUiProcess() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

void prepareUiApplication() {
  // Debian's colour emoji font; Qt falls back to it for the regional indicators of flags.
  QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"));
  qmlRegisterType<UiFixture>("VelmoTest", 1, 0, "UiFixture");
}

void prepareUiEngine(QQmlEngine& engine) { engine.addImportPath(QStringLiteral("qrc:/")); }

}  // namespace velmo::client::testing
