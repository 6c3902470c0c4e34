#pragma once
// The gallery's scenes: each screen in named states, rendered in every language to
// <build>/gallery/<screen>-<state>-<lang>.png. A feature registers its scenes in its own
// tests/gallery/<feature>_scenes.cpp with a file-level `const Registration`.

#include <QString>
#include <functional>
#include <initializer_list>
#include <vector>

#include "client/tests/ui/ui_fixture.hpp"

class QQuickItem;

namespace velmo::client::gallery {

struct Scene {
  QString screen;  // "offline"
  QString state;   // "retrying"
  // One QML component with its imports; it fills the window inside an AppScope of the fixture's objects.
  QString qml;
  testing::UiFixture::Options options = {};
  // After the fixture is built, before the component is created: put states in place.
  std::function<void(testing::UiFixture&)> prepare = {};
  // After the component is shown, before the picture: drive the screen (press, type, ...).
  std::function<void(testing::UiFixture&, QQuickItem&)> settle = {};
  // How long the scene runs before its picture, so bindings and animations come to rest.
  int waitMs = 200;
};

class Registration {
 public:
  Registration(std::initializer_list<Scene> scenes);
};

[[nodiscard]] const std::vector<Scene>& scenes();

}  // namespace velmo::client::gallery
