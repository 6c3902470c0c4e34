#pragma once
// What the settings, devices and report scenes share: the screen inside an AppScope of a ScreensFixture
// (signed in over a scripted backend), shown once the fixture is ready.

#include <QQuickItem>
#include <QTest>

#include "client/tests/gallery/gallery.hpp"
#include "client/tests/screens_fixture.hpp"

namespace velmo::client::gallery::screens {

// `screen` is the QML of the screen ("SettingsScreen {}"); `fixture` the fixture's extra properties.
inline QString sceneQml(const QString& screen, const QString& fixture = {}) {
  return uR"(import QtQuick
import Velmo
import VelmoScreensTest
AppScope {
    id: scope
    ScreensFixture { id: fixture; %2 }
    api: fixture.api
    secureStore: fixture.secureStore
    auth: fixture.auth
    connection: fixture.connection
    settings: fixture.settings
    Loader {
        objectName: "screenLoader"
        anchors.fill: parent
        active: fixture.ready
        sourceComponent: Component { %1 }
    }
}
)"_qs.arg(screen, fixture);
}

// The screen, once the fixture has signed in and the loader made it; null after 5 s.
inline QObject* shownScreen(QQuickItem& root, const char* objectName) {
  QObject* screen = nullptr;
  const bool shown = QTest::qWaitFor(
      [&] { return (screen = root.findChild<QObject*>(QString::fromLatin1(objectName))) != nullptr; }, 5000);
  return shown ? screen : nullptr;
}

inline void invoke(QObject* object, const char* method) {
  if (object) QMetaObject::invokeMethod(object, method);
}

inline QObject* child(QObject* object, const char* objectName) {
  return object ? object->findChild<QObject*>(QString::fromLatin1(objectName)) : nullptr;
}

}  // namespace velmo::client::gallery::screens
