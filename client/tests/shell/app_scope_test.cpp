// AppScope: items see the nearest scope above them, and their dependants hear of a new scope only when
// it holds another API client, auth controller, connection controller or settings object.

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "client/lib/app_scope.hpp"
#include "client/tests/ui/ui_fixture.hpp"

using namespace velmo::client;
using velmo::client::testing::UiFixture;

namespace {

struct Objects {
  ApiClient* api;
  SecureStore* store;
  AuthController* auth;
  ConnectionController* connection;
  AppSettings* settings;
};

Objects objectsOf(UiFixture& fixture) {
  return {&fixture.api(), &fixture.secureStore(), &fixture.auth(), &fixture.connection(), &fixture.settings()};
}

void fill(AppScope& scope, const Objects& objects) {
  scope.setApi(objects.api);
  scope.setSecureStore(objects.store);
  scope.setAuth(objects.auth);
  scope.setConnection(objects.connection);
  scope.setSettings(objects.settings);
}

// What QML's `AppScope.` creates for the object (once per object there; here once per call).
AppScopeAttached& attachedOf(QObject& object) { return *AppScope::qmlAttachedProperties(&object); }

}  // namespace

class AppScopeTest : public QObject {
  Q_OBJECT

  std::unique_ptr<UiFixture> _first;
  std::unique_ptr<UiFixture> _second;

 private slots:
  void initTestCase() {
    _first = std::make_unique<UiFixture>(UiFixture::Options{});
    _second = std::make_unique<UiFixture>(UiFixture::Options{});
  }
  void cleanupTestCase() {
    _second.reset();
    _first.reset();
  }

  void theNearestScopeAboveWins() {
    AppScope outer;
    fill(outer, objectsOf(*_first));
    AppScope inner(&outer);
    fill(inner, objectsOf(*_second));
    QQuickItem underInner(&inner);
    QQuickItem underOuter(&outer);
    QCOMPARE(attachedOf(underInner).auth(), &_second->auth());
    QCOMPARE(attachedOf(underOuter).auth(), &_first->auth());
    // A scope's own attached properties come from the scope above it.
    QCOMPARE(attachedOf(inner).settings(), &_first->settings());
    // Objects that are not items are followed up their QObject parents.
    QObject model(&underInner);
    QCOMPARE(&AppScope::of(&model), &inner);
  }

  void noScopeIsAProgrammingError() {
    QQuickItem alone;
    QVERIFY_THROWS_EXCEPTION(std::logic_error, (void)AppScope::of(&alone));
    QCOMPARE(attachedOf(alone).api(), nullptr);
  }

  // Moving an item under another scope is the scope being replaced for it.
  void onlyTheComparedObjectsNotifyDependants_data() {
    QTest::addColumn<int>("replaced");  // which of the five the new scope takes from the second fixture
    QTest::addColumn<bool>("notified");
    QTest::newRow("secure store only") << 1 << false;
    QTest::newRow("api client") << 0 << true;
    QTest::newRow("auth controller") << 2 << true;
    QTest::newRow("connection controller") << 3 << true;
    QTest::newRow("settings") << 4 << true;
    QTest::newRow("nothing") << -1 << false;
  }
  void onlyTheComparedObjectsNotifyDependants() {
    QFETCH(int, replaced);
    QFETCH(bool, notified);
    const Objects first = objectsOf(*_first);
    const Objects second = objectsOf(*_second);
    Objects mixed = first;
    if (replaced == 0) mixed.api = second.api;
    if (replaced == 1) mixed.store = second.store;
    if (replaced == 2) mixed.auth = second.auth;
    if (replaced == 3) mixed.connection = second.connection;
    if (replaced == 4) mixed.settings = second.settings;

    AppScope oldScope;
    fill(oldScope, first);
    AppScope newScope;
    fill(newScope, mixed);
    QQuickItem screen(&oldScope);
    AppScopeAttached& seen = attachedOf(screen);
    QSignalSpy dependants(&seen, &AppScopeAttached::changed);

    screen.setParentItem(&newScope);
    QCOMPARE(dependants.size(), notified ? 1 : 0);
    // Whoever asks again gets the new scope's objects, the secure store included.
    QCOMPARE(seen.secureStore(), mixed.store);
    QCOMPARE(seen.settings(), mixed.settings);

    // The same rule when the scope's own fields are replaced in place.
    dependants.clear();
    fill(oldScope, mixed);
    screen.setParentItem(&oldScope);
    QCOMPARE(dependants.size(), 0);
  }

  void aNewParentFurtherUpIsFollowed() {
    AppScope first;
    fill(first, objectsOf(*_first));
    AppScope second;
    fill(second, objectsOf(*_second));
    QQuickItem page(&first);
    QQuickItem button(&page);
    AppScopeAttached& seen = attachedOf(button);
    QSignalSpy dependants(&seen, &AppScopeAttached::changed);
    page.setParentItem(&second);
    QCOMPARE(dependants.size(), 1);
    QCOMPARE(seen.connection(), &_second->connection());
  }
};

QTEST_MAIN(AppScopeTest)
#include "app_scope_test.moc"
