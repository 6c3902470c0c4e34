// The settings screen in the gallery: signed in, without an account, the connection method open, the
// language and deletion dialogs, and the invitation's note on Linux.

#include "client/tests/gallery/screens_scenes.hpp"

namespace velmo::client::gallery {
namespace {

using namespace screens;

// `dialog` names a property of the screen that holds the dialog object, so it is read with
// property() and not searched for with child(). If the screen does not appear within the 5 s of
// shownScreen, nothing is opened and the picture is still taken.
void openDialog(QQuickItem& root, const char* dialog) {
  QObject* screen = shownScreen(root, "SettingsScreen");
  if (screen) invoke(screen->property(dialog).value<QObject*>(), "open");
}

// waitMs starts after settle returns. Scenes without a settle step therefore have just waitMs for
// the fixture to become ready and the Loader to create the screen, while the others first wait for
// it in shownScreen.
const Registration settingsScenes{
    {.screen = u"settings"_qs,
     .state = u"signed-in"_qs,
     .qml = sceneQml(u"SettingsScreen {}"_qs, u"deviceLimit: 5"_qs),
     .waitMs = 500},
    {.screen = u"settings"_qs,
     .state = u"no-account"_qs,
     .qml = sceneQml(u"SettingsScreen {}"_qs, u"signedIn: false"_qs),
     .waitMs = 300},
    {.screen = u"settings"_qs,
     .state = u"method-open"_qs,
     .qml = sceneQml(u"SettingsScreen {}"_qs),
     .settle =
         [](testing::UiFixture&, QQuickItem& root) {
           QObject* screen = shownScreen(root, "SettingsScreen");
           // child and invoke both let null through, so a missing screen or tile makes this a
           // no-op.
           invoke(child(screen, "protocolTile"), "clicked");
           // The property read below dereferences the screen directly, so here it needs its own
           // check.
           if (screen)
             QMetaObject::invokeMethod(screen->property("model").value<QObject*>(), "chooseMode",
                                       Q_ARG(QString, u"wireguardOnly"_qs));
         },
     .waitMs = 500},
    {.screen = u"settings"_qs,
     .state = u"language-dialog"_qs,
     .qml = sceneQml(u"SettingsScreen {}"_qs),
     .settle = [](testing::UiFixture&, QQuickItem& root) { openDialog(root, "languageDialog"); },
     .waitMs = 600},
    {.screen = u"settings"_qs,
     .state = u"delete-dialog"_qs,
     .qml = sceneQml(u"SettingsScreen {}"_qs),
     .settle = [](testing::UiFixture&, QQuickItem& root) { openDialog(root, "deleteDialog"); },
     .waitMs = 600},
    {.screen = u"settings"_qs,
     .state = u"invite-copied"_qs,
     .qml = sceneQml(u"SettingsScreen {}"_qs),
     .settle =
         [](testing::UiFixture&, QQuickItem& root) {
           // A missing screen or row passes through the nested calls as null, and then nothing is
           // clicked.
           invoke(child(shownScreen(root, "SettingsScreen"), "inviteRow"), "clicked");
         },
     .waitMs = 500},
};

}  // namespace
}  // namespace velmo::client::gallery
