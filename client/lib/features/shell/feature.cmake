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
  velmo_gallery_scenes(tests/gallery/shell_scenes.cpp)
endif()
