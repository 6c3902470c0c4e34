// The problem report in the gallery: empty, and with a description typed.

#include "client/tests/gallery/screens_scenes.hpp"

namespace velmo::client::gallery {
namespace {

using namespace screens;

// The "empty" scene has no settle step, so its 400 ms also cover the fixture becoming ready and
// the Loader creating the screen.
const Registration supportScenes{
    {.screen = u"report"_qs, .state = u"empty"_qs, .qml = sceneQml(u"ReportScreen {}"_qs), .waitMs = 400},
    {.screen = u"report"_qs,
     .state = u"typed"_qs,
     .qml = sceneQml(u"ReportScreen {}"_qs),
     .settle =
         [](testing::UiFixture&, QQuickItem& root) {
           // The text is set as a property and not through key events, so the field needs no
           // focus. A missing screen or field leaves the scene as it is.
           if (QObject* field = child(shownScreen(root, "ReportScreen"), "messageField"))
             field->setProperty(
                 "text",
                 u"Since this morning it connects, but no site opens. Wi-Fi at home; mobile data works."_qs);
         },
     .waitMs = 400},
};

}  // namespace
}  // namespace velmo::client::gallery
