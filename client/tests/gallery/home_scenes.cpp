// The home screen in the gallery: idle, connecting, switching transport, connected with counters, an
// error banner, a failed node load, usage near its limit and throttled, and the connection check
// passed and failed.

#include <QQuickItem>

#include "client/lib/features/home/connection_check_model.hpp"
#include "client/tests/gallery/gallery.hpp"
#include "client/tests/home/home_world.hpp"

namespace velmo::client::gallery {

using namespace Qt::Literals::StringLiterals;
namespace {

// The screen under an AppScope of a HomeWorld in `scenario`.
QString homeScene(const QString& scenario, int usedPercent = -1, bool throttled = false) {
  return uR"(import QtQuick
import Velmo
import VelmoHomeTest
AppScope {
    api: world.api
    secureStore: world.secureStore
    auth: world.auth
    connection: world.connection
    settings: world.settings
    HomeWorld { id: world; scenario: "%1"; usedPercent: %2; throttled: %3 }
    HomeScreen { anchors.fill: parent }
})"_s.arg(scenario)
      .arg(usedPercent)
      .arg(throttled ? u"true"_s : u"false"_s);
}

// Runs the connection check as a tap would, the backend seeing `ip` (through `nodeCode` when given).
std::function<void(testing::UiFixture&, QQuickItem&)> checked(QString ip, QString nodeCode) {
  return [ip, nodeCode](testing::UiFixture&, QQuickItem& root) {
    root.findChild<testing::HomeWorld*>()->setSeen(ip, nodeCode);
    root.findChild<ConnectionCheckModel*>()->check();
  };
}

const Registration homeScenes{
    {.screen = u"home"_s, .state = u"disconnected"_s, .qml = homeScene(u"disconnected"_s), .waitMs = 400},
    {.screen = u"home"_s, .state = u"connecting"_s, .qml = homeScene(u"connecting"_s), .waitMs = 400},
    {.screen = u"home"_s, .state = u"switching-transport"_s, .qml = homeScene(u"switching"_s), .waitMs = 400},
    {.screen = u"home"_s, .state = u"connected"_s, .qml = homeScene(u"connected"_s, 42), .waitMs = 400},
    {.screen = u"home"_s, .state = u"error"_s, .qml = homeScene(u"error"_s), .waitMs = 400},
    {.screen = u"home"_s, .state = u"load-failed"_s, .qml = homeScene(u"loadFailed"_s), .waitMs = 400},
    {.screen = u"home"_s,
     .state = u"usage-near-limit"_s,
     .qml = homeScene(u"disconnected"_s, 85),
     .waitMs = 400},
    {.screen = u"home"_s,
     .state = u"throttled"_s,
     .qml = homeScene(u"disconnected"_s, 100, true),
     .waitMs = 400},
    {.screen = u"home"_s,
     .state = u"check-passed"_s,
     .qml = homeScene(u"connected"_s),
     .settle = checked(u"203.0.113.9"_s, u"fi-1"_s),
     .waitMs = 600},
    {.screen = u"home"_s,
     .state = u"check-failed"_s,
     .qml = homeScene(u"connected"_s),
     .settle = checked(u"198.51.100.77"_s, {}),
     .waitMs = 600},
};

}  // namespace
}  // namespace velmo::client::gallery
