# The sign-in screens: the access-code format, the models of the sign-in, request-access and pending
# screens, and the links to the website and to support that Settings and the privacy notice use too.

find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Qml)
target_sources(app PRIVATE
  lib/features/auth/access_key.cpp
  lib/features/auth/access_key_input_formatter.cpp
  lib/features/auth/auth_view_model.cpp
  lib/features/auth/login_view_model.cpp
  lib/features/auth/pending_view_model.cpp
  lib/features/auth/request_access_view_model.cpp
  lib/ui/links.cpp)
target_link_libraries(app PUBLIC Qt6::Gui Qt6::Qml)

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
endif()
