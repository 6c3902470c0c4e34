// The devices screen in the gallery: the list with this computer first, the free plan, a failed first
// load, the first load under way, and the rename and removal dialogs.

#include "client/tests/gallery/screens_scenes.hpp"

namespace velmo::client::gallery {
namespace {

using namespace screens;

// Opens the dialog of `dialog` for the second device of the list (another computer).
void askAboutSecond(QQuickItem& root, const char* dialog) {
  QObject* screen = shownScreen(root, "DevicesScreen");
  if (!screen) return;
  if (!QTest::qWaitFor(
          [&] { return screen->property("model").value<QObject*>()->property("loaded").toBool(); }, 5000))
    return;
  const QVariantList devices = screen->property("model").value<QObject*>()->property("devices").toList();
  if (devices.size() < 2) return;
  QMetaObject::invokeMethod(screen->property(dialog).value<QObject*>(), "ask", Q_ARG(QVariant, devices[1]));
}

const Registration devicesScenes{
    {.screen = u"devices"_qs,
     .state = u"list"_qs,
     .qml = sceneQml(u"DevicesScreen {}"_qs, u"deviceLimit: 5"_qs),
     .waitMs = 600},
    {.screen = u"devices"_qs,
     .state = u"free-plan"_qs,
     .qml = sceneQml(u"DevicesScreen {}"_qs, u"deviceLimit: 1"_qs),
     .waitMs = 600},
    {.screen = u"devices"_qs,
     .state = u"load-failed"_qs,
     .qml = sceneQml(u"DevicesScreen {}"_qs, u"devices: \"fail\""_qs),
     .waitMs = 600},
    {.screen = u"devices"_qs,
     .state = u"loading"_qs,
     .qml = sceneQml(u"DevicesScreen {}"_qs, u"devices: \"hold\""_qs),
     .waitMs = 400},
    {.screen = u"devices"_qs,
     .state = u"rename-dialog"_qs,
     .qml = sceneQml(u"DevicesScreen {}"_qs, u"deviceLimit: 5"_qs),
     .settle = [](testing::UiFixture&, QQuickItem& root) { askAboutSecond(root, "renameDialog"); },
     .waitMs = 600},
    {.screen = u"devices"_qs,
     .state = u"remove-dialog"_qs,
     .qml = sceneQml(u"DevicesScreen {}"_qs, u"deviceLimit: 5"_qs),
     .settle = [](testing::UiFixture&, QQuickItem& root) { askAboutSecond(root, "removeDialog"); },
     .waitMs = 600},
};

}  // namespace
}  // namespace velmo::client::gallery
