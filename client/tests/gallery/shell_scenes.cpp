// The shell's screens in the gallery: splash, offline (idle and retrying).

#include <QQuickItem>

#include "client/tests/gallery/gallery.hpp"

namespace velmo::client::gallery {
namespace {

const Registration shellScenes{
    {.screen = u"splash"_qs, .state = u"default"_qs, .qml = u"import Velmo\nSplashScreen {}"_qs},
    {.screen = u"offline"_qs, .state = u"idle"_qs, .qml = u"import Velmo\nOfflineScreen {}"_qs},
    {.screen = u"offline"_qs,
     .state = u"retrying"_qs,
     .qml = u"import Velmo\nOfflineScreen {}"_qs,
     .options = {.stalled = true},
     .settle = [](testing::UiFixture&, QQuickItem& screen) {
       QMetaObject::invokeMethod(screen.property("retry").value<QObject*>(), "retry");
     }},
};

}  // namespace
}  // namespace velmo::client::gallery
