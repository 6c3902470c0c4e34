# The settings screen: account, transport mode, help, language, legal pages, deletion, version, sign-out.

find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
target_sources(app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_info.cpp)
# The share sheet: Windows' share UI (its WinRT part is Qt-free and among the Windows sources above),
# the clipboard on Linux.
velmo_os_sources(app LINUX ${CMAKE_CURRENT_LIST_DIR}/share_sheet_linux.cpp
                 WINDOWS ${CMAKE_CURRENT_LIST_DIR}/share_sheet_windows.cpp
                 WINDOWS_LIBS runtimeobject)
target_link_libraries(app PUBLIC Qt6::Gui)

if(VELMO_BUILD_TESTS)
  velmo_lab_qt_test(client_settings_model_e2e_test
                    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/settings/settings_model_e2e_test.cpp)
endif()
