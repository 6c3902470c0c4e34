# The locations screen: automatic choice or one node, over the ConnectionController.

target_sources(app PRIVATE
  lib/features/locations/locations_view_model.cpp
  lib/features/locations/locations_view_model.hpp)
# The module's type registration includes the C++ types' headers by file name.
target_include_directories(app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/lib/features/locations)
qt_target_qml_sources(app QML_FILES
  lib/features/locations/AutoTile.qml
  lib/features/locations/LocationTile.qml
  lib/features/locations/LocationsScreen.qml
  lib/features/locations/NodeTile.qml)

if(VELMO_BUILD_TESTS)
  velmo_qt_test(client_locations_view_model_test SOURCES tests/locations/locations_view_model_test.cpp
                tests/scripted_peer.cpp tests/scripted_backend_test.cpp)
  velmo_quick_test(client_locations_quick_test DIR tests/locations/qml
                   SOURCES tests/locations/node_list_fixture.cpp tests/locations/register_node_list_fixture.cpp
                           tests/scripted_peer.cpp)
  # The gallery's scenes share the node list's scripted backend.
  velmo_gallery_scenes(tests/gallery/locations_scenes.cpp tests/locations/node_list_fixture.cpp tests/scripted_peer.cpp)
endif()
