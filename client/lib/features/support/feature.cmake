# The problem report: the user's message with the client's description and its newest log lines.
target_sources(app PRIVATE lib/features/support/report_model.cpp lib/features/support/report_model.hpp)
target_include_directories(app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
qt_target_qml_sources(app QML_FILES lib/features/support/ReportScreen.qml)

if(VELMO_BUILD_TESTS)
  velmo_lab_qt_test(client_report_model_e2e_test SOURCES tests/support/report_model_e2e_test.cpp)
  velmo_quick_test(client_report_ui_test DIR tests/support SOURCES tests/screens_fixture_type.cpp
                   LIBS client_screens_fixture)
  velmo_gallery_scenes(tests/gallery/support_scenes.cpp)
endif()
