# The settings screen: account, transport mode, help, language, legal pages, deletion, version, sign-out.
target_sources(app PRIVATE
  lib/features/settings/settings_model.cpp lib/features/settings/settings_model.hpp
  lib/features/settings/package_info.cpp lib/features/settings/package_info.hpp
  lib/features/settings/share_sheet.hpp)
# The share sheet: Windows' share UI (its WinRT part is Qt-free and among the app's Windows sources),
# the clipboard on Linux.
velmo_os_sources(app LINUX lib/features/settings/share_sheet_linux.cpp
                 WINDOWS lib/features/settings/share_sheet_windows.cpp
                 WINDOWS_LIBS runtimeobject)
target_include_directories(app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
qt_target_qml_sources(app QML_FILES
  lib/features/settings/SettingsScreen.qml
  lib/features/settings/ProtocolTile.qml
  lib/features/settings/SettingsRow.qml
  lib/features/settings/SettingsCard.qml
  lib/features/settings/CardDivider.qml
  lib/features/settings/PageHeader.qml
  lib/features/settings/TextAction.qml)

if(VELMO_BUILD_TESTS)
  velmo_lab_qt_test(client_settings_model_e2e_test SOURCES tests/settings/settings_model_e2e_test.cpp)
  velmo_qt_test(client_settings_now_row_test SOURCES tests/settings/settings_now_row_test.cpp
                tests/home/home_fixture.cpp tests/scripted_vpn_engine.cpp tests/scripted_peer.cpp)
  # The signed-in objects behind the settings, devices and report screens' Quick tests and scenes.
  add_library(client_screens_fixture STATIC
    tests/screens_fixture.cpp tests/screens_fixture.hpp tests/recording_vpn_engine.hpp tests/scripted_peer.cpp)
  target_link_libraries(client_screens_fixture PUBLIC client_ui_support)
  velmo_quick_test(client_settings_ui_test DIR tests/settings SOURCES tests/screens_fixture_type.cpp
                   LIBS client_screens_fixture)
  velmo_gallery_scenes(tests/gallery/settings_scenes.cpp tests/gallery/screens_scenes.hpp
                       tests/screens_fixture_type.cpp)
  target_link_libraries(client_ui_gallery PRIVATE client_screens_fixture)
endif()
