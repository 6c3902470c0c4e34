# The devices screen: the account's devices, this computer first; rename and remove.
target_sources(app PRIVATE lib/features/devices/devices_model.cpp lib/features/devices/devices_model.hpp)
target_include_directories(app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
qt_target_qml_sources(app QML_FILES
  lib/features/devices/DevicesScreen.qml
  lib/features/devices/DeviceTile.qml)

if(VELMO_BUILD_TESTS)
  velmo_lab_qt_test(client_devices_model_e2e_test SOURCES tests/devices/devices_model_e2e_test.cpp)
  velmo_quick_test(client_devices_ui_test DIR tests/devices SOURCES tests/screens_fixture_type.cpp
                   LIBS client_screens_fixture)
  velmo_gallery_scenes(tests/gallery/devices_scenes.cpp)
endif()
