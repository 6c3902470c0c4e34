// Renders every registered scene in English, Russian and Ukrainian to $VELMO_GALLERY_DIR (or the folder
// given as the first argument). A second argument limits it to scenes whose "<screen>-<state>" matches
// that regular expression. Fails when a scene's QML does not load or a picture can't be written.

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <cstdio>

#include "client/lib/app_scope.hpp"
#include "client/lib/features/shell/language_switch.hpp"
#include "client/lib/l10n/language.hpp"
#include "client/tests/gallery/gallery.hpp"
#include "client/tests/ui/ui_environment.hpp"

using namespace velmo::client;

namespace {

constexpr QSize windowSize{440, 820};

// The scene's picture, or a null image with the reason in `error`.
QImage render(const gallery::Scene& scene, const QString& language, QString& error) {
  testing::UiFixture::Options options = scene.options;
  options.language = language;
  testing::UiFixture fixture(options);
  if (scene.prepare) scene.prepare(fixture);

  QQmlEngine engine;
  testing::prepareUiEngine(engine);
  installCatalog(language, &engine);

  QQuickWindow window;
  window.setColor(QColor(0x0B, 0x0D, 0x12));
  window.resize(windowSize);
  auto* scope = new AppScope(window.contentItem());
  scope->setSize(windowSize);
  scope->setApi(&fixture.api());
  scope->setSecureStore(&fixture.secureStore());
  scope->setAuth(&fixture.auth());
  scope->setConnection(&fixture.connection());
  scope->setSettings(&fixture.settings());

  QQmlComponent component(&engine);
  component.setData(scene.qml.toUtf8(), QUrl(QStringLiteral("qrc:/gallery/%1-%2.qml").arg(scene.screen, scene.state)));
  QObject* object = component.beginCreate(engine.rootContext());
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item) {
    error = component.errorString().trimmed();
    if (error.isEmpty()) error = QStringLiteral("the scene's root is not an item");
    delete object;
    return {};
  }
  // In place before its bindings complete, so that everything in it finds the scope.
  item->setParentItem(scope);
  item->setSize(windowSize);
  component.completeCreate();

  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    error = QStringLiteral("the window was never exposed");
    return {};
  }
  if (scene.settle) scene.settle(fixture, *item);
  QTest::qWait(scene.waitMs);
  QImage picture = window.grabWindow();
  delete item;
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  testing::prepareUiProcess();
  QGuiApplication app(argc, argv);
  testing::prepareUiApplication();
  const QStringList arguments = app.arguments();
  const QString folder = arguments.size() > 1 ? arguments[1] : qEnvironmentVariable("VELMO_GALLERY_DIR");
  const QRegularExpression only(arguments.size() > 2 ? arguments[2] : QStringLiteral(".*"));
  if (folder.isEmpty() || !QDir().mkpath(folder)) {
    std::fprintf(stderr, "no gallery folder: pass one or set VELMO_GALLERY_DIR\n");
    return 2;
  }
  int failures = 0;
  int written = 0;
  for (const gallery::Scene& scene : gallery::scenes()) {
    const QString name = scene.screen + u'-' + scene.state;
    if (!only.match(name).hasMatch()) continue;
    for (const QString& language : supportedLanguages()) {
      QString error;
      const QImage picture = render(scene, language, error);
      const QString file = QDir(folder).filePath(name + u'-' + language + QStringLiteral(".png"));
      if (picture.isNull() || !picture.save(file)) {
        std::fprintf(stderr, "FAIL %s: %s\n", qPrintable(file), qPrintable(error.isEmpty() ? u"not written"_qs : error));
        ++failures;
        continue;
      }
      std::printf("wrote %s\n", qPrintable(file));
      ++written;
    }
  }
  if (written == 0 && failures == 0) {
    std::fprintf(stderr, "no scene matched\n");
    return 1;
  }
  std::printf("%d pictures, %d failures\n", written, failures);
  return failures == 0 ? 0 : 1;
}
