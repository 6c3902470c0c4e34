// The sign-in screens in the gallery: the sign-in screen empty, typed, busy and with an error, the
// request sheet (form, typo, sent) and the pending screen (waiting, checking, with an error).

#include <QMap>
#include <QQuickItem>
#include <memory>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/tests/await.hpp"
#include "client/tests/gallery/gallery.hpp"
#include "client/tests/memory_secret_backend.hpp"
#include "client/tests/scripted_peer.hpp"

namespace velmo::client::gallery {
namespace {

// Lists the sign-in and pending screens as gallery scenes, one entry for each state to show. An
// entry names the QML to load and how to reach the state: prepare works on the fixture's sign-in
// controller alone, while settle acts on the loaded screen. The helpers reach into the screen
// through its properties and object names, set fields and call model methods. States that need a
// server's consent swap in the controller of an AcceptingBackend, which answers from a scripted
// peer.
const QString loginQml = u"import Velmo\nLoginScreen {}"_qs;
const QString pendingQml = u"import Velmo\nPendingScreen {}"_qs;

// The item under `root` (popups included, through their content) with that object name.
QObject* findNamed(QObject* root, const QString& name) {
  if (root->objectName() == name) return root;
  // The search goes depth first and returns the first match. Visual children are added because an
  // item's visual parent need not be its QObject parent, and contentItem because a popup is not an
  // item itself and keeps its content there.
  QList<QObject*> next = root->children();
  if (auto* item = qobject_cast<QQuickItem*>(root))
    for (QQuickItem* child : item->childItems()) next << child;
  if (QVariant content = root->property("contentItem"); content.isValid())
    if (auto* contentItem = content.value<QQuickItem*>()) next << contentItem;
  for (QObject* child : next)
    if (QObject* found = findNamed(child, name)) return found;
  // Callers that dereference the result must ask for a name that exists.
  return nullptr;
}

// Null if the screen has no such property or it holds no object, and the callers do not check.
QObject* child(QQuickItem& screen, const char* property) { return screen.property(property).value<QObject*>(); }

void typeCode(QQuickItem& screen, const QString& code) {
  child(screen, "codeField")->setProperty("text", code);
}

QObject* openSheet(QQuickItem& screen) {
  QObject* sheet = child(screen, "requestSheet");
  QMetaObject::invokeMethod(sheet, "open");
  return sheet;
}

// Fills in the address first and then calls the model's send directly, without pressing a button.
void sendFromSheet(QObject* sheet, const QString& email) {
  findNamed(sheet, u"emailField"_qs)->setProperty("text", email);
  QMetaObject::invokeMethod(sheet->property("model").value<QObject*>(), "send");
}

// A sign-in controller whose backend accepts access requests and signs in to an account awaiting
// approval, for the sheet's confirmation and the pending screen's address. It lives as long as the
// screen it serves.
class AcceptingBackend : public QObject {
 public:
  explicit AcceptingBackend(QObject* parent) : QObject(parent) {
    // Matches on the start of the raw request. Signing in yields tokens, the account is reported
    // as pending, and everything else, the access request included, is accepted with an empty
    // object.
    _peer.respond([](const QByteArray& request) {
      if (request.startsWith("POST /v1/auth/key"))
        return std::optional(testing::response(200, R"({"accessToken":"A","refreshToken":"R"})"));
      if (request.startsWith("GET /v1/auth/me"))
        return std::optional(testing::response(200, R"({"id":"a","email":"ann@example.com","status":"pending"})"));
      return std::optional(testing::response(200, "{}"));
    });
    const QString base = _peer.base();
    // One peer serves as all three endpoints.
    _api = std::make_unique<ApiClient>(_store, ApiClientOptions{.bases = {base, base, base}, .extraCa = {}, .limits = {}});
    _auth = std::make_unique<AuthController>(*_api, _store);
  }
  ~AcceptingBackend() override {
    // The sign-in controller works through the API client, so it is disposed of first.
    _auth->dispose();
    _api->dispose();
  }
  AuthController* auth() { return _auth.get(); }
  // Waits for the sign-in to finish, so the returned controller already holds the account and its
  // address. auth() hands out the same controller without signing in.
  AuthController* pendingAuth() {
    testing::await(_auth->submitAccessKey(u"K7QD-2MXP-94TA-HW3C"_qs));
    return _auth.get();
  }

 private:
  // Comes before the store, whose backend keeps its entries in this map.
  QMap<QString, QString> _secrets;
  testing::ScriptedPeer _peer;
  SecureStore _store{std::make_unique<testing::MemorySecretBackend>(_secrets)};
  std::unique_ptr<ApiClient> _api;
  std::unique_ptr<AuthController> _auth;
};

const Registration authScenes{
    {.screen = u"login"_qs, .state = u"empty"_qs, .qml = loginQml},
    {.screen = u"login"_qs,
     .state = u"typed"_qs,
     .qml = loginQml,
     .settle = [](testing::UiFixture&, QQuickItem& screen) { typeCode(screen, u"K7QD-2MXP-94TA-HW3C"_qs); }},
    {.screen = u"login"_qs,
     .state = u"busy"_qs,
     .qml = loginQml,
     .options = {.stalled = true},
     .settle =
         [](testing::UiFixture&, QQuickItem& screen) {
           typeCode(screen, u"K7QD-2MXP-94TA-HW3C"_qs);
           // Runs after the code is typed, since it is the typed code that gets submitted.
           QMetaObject::invokeMethod(child(screen, "model"), "submit");
         }},
    {.screen = u"login"_qs,
     .state = u"error"_qs,
     .qml = loginQml,
     .prepare =
         [](testing::UiFixture& fixture) {
           // Sets stage and error directly, so no request has to fail. The code typed afterwards
           // has 18 of the 19 characters used in the other scenes, dashes included.
           fixture.auth()._set({.stage = AuthStage::loggedOut,
                                .error = UserMessage::fromError(AppError::noServerConnection)});
         },
     .settle = [](testing::UiFixture&, QQuickItem& screen) { typeCode(screen, u"K7QD-2MXP-94TA-HW3"_qs); }},
    {.screen = u"login"_qs,
     .state = u"request"_qs,
     .qml = loginQml,
     .settle = [](testing::UiFixture&, QQuickItem& screen) { openSheet(screen); },
     .waitMs = 600},
    {.screen = u"login"_qs,
     .state = u"requestTypo"_qs,
     .qml = loginQml,
     .settle = [](testing::UiFixture&, QQuickItem& screen) { sendFromSheet(openSheet(screen), u"ann@example"_qs); },
     .waitMs = 600},
    {.screen = u"login"_qs,
     .state = u"requestSent"_qs,
     .qml = loginQml,
     .settle =
         [](testing::UiFixture&, QQuickItem& screen) {
           QObject* sheet = openSheet(screen);
           // The accepting controller must be in place before the send, or the request would go
           // through the fixture's own. The screen is its parent and deletes it.
           sheet->setProperty("auth", QVariant::fromValue((new AcceptingBackend(&screen))->auth()));
           sendFromSheet(sheet, u"ann@example.com"_qs);
         },
     .waitMs = 900},
    {.screen = u"pending"_qs,
     .state = u"waiting"_qs,
     .qml = pendingQml,
     .settle =
         [](testing::UiFixture&, QQuickItem& screen) {
           child(screen, "model")->setProperty(
               "auth", QVariant::fromValue((new AcceptingBackend(&screen))->pendingAuth()));
         }},
    {.screen = u"pending"_qs,
     .state = u"noAddress"_qs,
     .qml = pendingQml,
     .prepare = [](testing::UiFixture& fixture) { fixture.setStage(int(AuthStage::pendingApproval)); }},
    {.screen = u"pending"_qs,
     .state = u"checking"_qs,
     .qml = pendingQml,
     .options = {.stalled = true},
     .prepare = [](testing::UiFixture& fixture) { fixture.setStage(int(AuthStage::pendingApproval)); },
     .settle = [](testing::UiFixture&, QQuickItem& screen) { QMetaObject::invokeMethod(child(screen, "model"), "check"); }},
    {.screen = u"pending"_qs,
     .state = u"error"_qs,
     .qml = pendingQml,
     .prepare =
         [](testing::UiFixture& fixture) {
           fixture.auth()._set({.stage = AuthStage::pendingApproval,
                                .error = UserMessage::fromError(AppError::noServerConnection)});
         }},
};

}  // namespace
}  // namespace velmo::client::gallery
