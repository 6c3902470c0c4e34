# The sign-in screens: the access-code format, the models and QML of the sign-in, request-access and
# pending screens, and the links to the website and to support that Settings and the privacy notice
# use too.

target_sources(app PRIVATE
  lib/features/auth/access_key.cpp
  lib/features/auth/access_key.hpp
  lib/features/auth/access_key_input_formatter.cpp
  lib/features/auth/access_key_input_formatter.hpp
  lib/features/auth/auth_view_model.cpp
  lib/features/auth/auth_view_model.hpp
  lib/features/auth/login_view_model.cpp
  lib/features/auth/login_view_model.hpp
  lib/features/auth/pending_view_model.cpp
  lib/features/auth/pending_view_model.hpp
  lib/features/auth/request_access_view_model.cpp
  lib/features/auth/request_access_view_model.hpp
  lib/ui/links.cpp
  lib/ui/links.hpp)
# The module's type registration includes the C++ types' headers by file name.
target_include_directories(app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/lib/features/auth ${CMAKE_CURRENT_SOURCE_DIR}/lib/ui)
qt_target_qml_sources(app QML_FILES
  lib/features/auth/ErrorBanner.qml
  lib/features/auth/LinkText.qml
  lib/features/auth/LoginScreen.qml
  lib/features/auth/OutlinedButton.qml
  lib/features/auth/PendingScreen.qml
  lib/features/auth/RequestAccessSheet.qml)

if(VELMO_BUILD_TESTS)
  velmo_qt_test(client_auth_access_key_test SOURCES tests/auth/access_key_test.cpp)
  velmo_qt_test(client_auth_screens_test SOURCES tests/auth/auth_screens_test.cpp tests/scripted_peer.cpp
                tests/scripted_backend_test.cpp)
  velmo_qt_test(client_ui_links_test SOURCES tests/auth/links_test.cpp)
  velmo_qt_test(client_auth_signin_e2e_test SOURCES tests/auth/signin_e2e_test.cpp tests/lab_backend.cpp
                LABELS e2e TIMEOUT 300)
  target_compile_definitions(client_auth_signin_e2e_test PRIVATE
    VELMO_LAB_BACKEND_EXE="$<TARGET_FILE:velmo-lab-backend>" VELMO_BUILD_LAB_STATE="${velmo_build_lab_state}")
  add_dependencies(client_auth_signin_e2e_test velmo-lab-backend)
  velmo_quick_test(client_auth_quick_test DIR tests/auth/qml)
  velmo_gallery_scenes(tests/gallery/auth_scenes.cpp tests/scripted_peer.cpp)
endif()
