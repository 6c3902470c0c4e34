# The client's UI tests: Qt Quick Test suites, QtTest view-model tests that need a window, and the
# gallery. All run offscreen on Qt Quick's software renderer, with the ctest label `ui`.

# What every UI test links: the app and the fixture of long-lived objects built offline.
add_library(client_ui_support STATIC
  tests/ui/ui_fixture.cpp tests/ui/ui_fixture.hpp tests/ui/ui_environment.cpp tests/ui/ui_environment.hpp
  tests/scripted_control_api.cpp)
velmo_source_root(client_ui_support PUBLIC)
target_link_libraries(client_ui_support PUBLIC app Qt6::Test Qt6::QuickTest velmo_warnings)
set(velmo_ui_environment "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")

# velmo_quick_test(<name> DIR <folder of tst_*.qml> [SOURCES ...] [LIBS ...] [TIMEOUT s]): a Qt Quick Test
# suite. Its QML sees the module Velmo and the type `UiFixture` (import VelmoTest), the long-lived
# objects built offline (see tests/ui/ui_fixture.hpp).
function(velmo_quick_test name)
  cmake_parse_arguments(Q "" "DIR;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  velmo_registered_test(${name} "client_ui_support" "${velmo_ui_environment}"
                        SOURCES ${PROJECT_SOURCE_DIR}/client/tests/ui/quick_test_main.cpp ${Q_SOURCES}
                        LIBS ${Q_LIBS} LABELS ui TIMEOUT ${Q_TIMEOUT})
  target_compile_definitions(${name} PRIVATE QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${Q_DIR}"
                             VELMO_QUICK_TEST_NAME="${name}")
endfunction()

# velmo_ui_qt_test(<name> SOURCES ... [LIBS ...]): a QtTest executable that uses windows or the fixture.
function(velmo_ui_qt_test name)
  velmo_registered_test(${name} "client_ui_support" "${velmo_ui_environment}" LABELS ui ${ARGN})
endfunction()

# The gallery: renders every registered scene in every language to <build>/gallery/<screen>-<state>-<lang>.png.
velmo_registered_test(client_ui_gallery "client_ui_support" "${velmo_ui_environment}"
                      SOURCES tests/gallery/gallery_main.cpp tests/gallery/gallery.cpp tests/gallery/gallery.hpp
                      LABELS ui TIMEOUT 300)
set_tests_properties(client_ui_gallery PROPERTIES
  ENVIRONMENT "${velmo_ui_environment};VELMO_GALLERY_DIR=${CMAKE_BINARY_DIR}/gallery")

# velmo_gallery_scenes(<files>...): a feature's scene file(s), tests/gallery/<feature>_scenes.cpp.
function(velmo_gallery_scenes)
  target_sources(client_ui_gallery PRIVATE ${ARGN})
endfunction()
