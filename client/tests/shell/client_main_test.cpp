// The client's start-up on a real view: the root it hands over, and the request language the backend
// hears from the first request on. The system's preferred languages come from the environment
// (LANGUAGE, LANG), so ctest runs this once per case with VELMO_TEST_SAVED_LANGUAGE (empty: none saved)
// and VELMO_TEST_EXPECTED_LANGUAGE.

#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "client/lib/app_scope.hpp"
#include "client/lib/client_main.hpp"
#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/settings.hpp"
#include "client/tests/await.hpp"
#include "client/tests/ui/ui_environment.hpp"

using namespace velmo::client;

class ClientMainTest : public QObject {
  Q_OBJECT

  QTemporaryDir _preferences;

 private slots:
  void initTestCase() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _preferences.path());
    const QString saved = qEnvironmentVariable("VELMO_TEST_SAVED_LANGUAGE");
    if (!saved.isEmpty()) testing::await(AppSettings::load())->setLanguage(saved);
  }

  void theRequestLanguageIsSetBeforeTheFirstRequest() {
    QQuickView view;
    testing::await(velmo::client::main(view, {}));
    auto* root = qobject_cast<AppScope*>(view.rootObject());
    QVERIFY2(root, "the root is the app scope");
    QCOMPARE(view.title(), u"velmo VPN"_qs);
    QCOMPARE(root->api()->requestLanguage(), qEnvironmentVariable("VELMO_TEST_EXPECTED_LANGUAGE"));
    // A first start: the privacy notice stands in front.
    QVERIFY(root->findChild<QObject*>(u"PrivacyNoticeScreen"_qs));
  }
};

int main(int argc, char** argv) {
  testing::prepareUiProcess();
  QGuiApplication app(argc, argv);
  ClientMainTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "client_main_test.moc"
