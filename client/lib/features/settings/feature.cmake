# The settings screen: account, transport mode, help, language, legal pages, deletion, version, sign-out.
target_sources(app PRIVATE
  lib/features/settings/settings_model.cpp lib/features/settings/settings_model.hpp
  lib/features/settings/package_info.cpp lib/features/settings/package_info.hpp
  lib/features/settings/site_links.cpp lib/features/settings/site_links.hpp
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
  lib/features/settings/PageHeader.qml)

if(VELMO_BUILD_TESTS)
  velmo_lab_qt_test(client_settings_model_e2e_test SOURCES tests/settings/settings_model_e2e_test.cpp)
endif()
