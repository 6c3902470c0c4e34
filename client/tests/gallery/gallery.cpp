/*
 * Gathers the scenes that Registration constructors append during static initialization into one
 * list, which scenes() hands out read-only.
 */
#include "client/tests/gallery/gallery.hpp"

namespace velmo::client::gallery {

namespace {

std::vector<Scene>& registry() {
  // Created on first use, because a registration in another translation unit may run before this
  // file's own statics.
  static std::vector<Scene> all;
  return all;
}

}  // namespace

Registration::Registration(std::initializer_list<Scene> scenes) {
  for (const Scene& scene : scenes) registry().push_back(scene);
}

const std::vector<Scene>& scenes() { return registry(); }

}  // namespace velmo::client::gallery
