# The app shell: the root component, the router by sign-in stage, the splash and offline screens.
target_sources(app PRIVATE
  lib/features/shell/app_shell.cpp lib/features/shell/app_shell.hpp
  lib/features/shell/language_switch.cpp lib/features/shell/language_switch.hpp
  lib/features/shell/offline_retry.cpp lib/features/shell/offline_retry.hpp)
target_include_directories(app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
qt_target_qml_sources(app QML_FILES
  lib/features/shell/SolvaneApp.qml
  lib/features/shell/RootRouter.qml
  lib/features/shell/SplashScreen.qml
  lib/features/shell/OfflineScreen.qml)

if(VELMO_BUILD_TESTS)
  velmo_quick_test(client_shell_ui_test DIR tests/shell)
  velmo_ui_qt_test(client_offline_retry_test SOURCES tests/shell/offline_retry_test.cpp)
  velmo_ui_qt_test(client_app_scope_test SOURCES tests/shell/app_scope_test.cpp)
  # Start-up's request language: <saved setting>|<system's preferred languages>|<expected>.
  add_executable(client_main_test tests/shell/client_main_test.cpp)
  velmo_source_root(client_main_test PRIVATE)
  target_link_libraries(client_main_test PRIVATE client_ui_support)
  set(velmo_main_cases "ru|en_US|ru" "uk|en_US|uk" "|de_DE|en" "|de_DE:ru_RU|ru" "|ru_RU|ru")
  foreach(case IN LISTS velmo_main_cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 saved)
    list(GET parts 1 system)
    list(GET parts 2 expected)
    string(REPLACE ":" "_" label "saved_${saved}_system_${system}")
    add_test(NAME client_main_${label}_test COMMAND client_main_test)
    set_tests_properties(client_main_${label}_test PROPERTIES LABELS ui TIMEOUT 60 ENVIRONMENT
      "${velmo_ui_environment};LANGUAGE=${system};LC_ALL=;LANG=${system}.UTF-8;VELMO_TEST_SAVED_LANGUAGE=${saved};VELMO_TEST_EXPECTED_LANGUAGE=${expected}")
  endforeach()
  velmo_gallery_scenes(tests/gallery/shell_scenes.cpp)
endif()
