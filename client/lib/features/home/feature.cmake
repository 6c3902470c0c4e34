# The home screen: its view models and cards, and the connect button of client/lib/ui.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Qml Quick)
target_sources(app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/home_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/location_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usage_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shown_bytes.hpp
  ${CMAKE_CURRENT_LIST_DIR}/home_view_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_check_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../ui/connect_button_stage.hpp
  ${CMAKE_CURRENT_LIST_DIR}/../../ui/connect_button_style.cpp)
target_link_libraries(app PUBLIC Qt6::Gui Qt6::Qml Qt6::Quick)

if(VELMO_BUILD_TESTS)
  set(velmo_home_tests ${CMAKE_CURRENT_LIST_DIR}/../../../tests/home)
  set(velmo_home_fixture ${velmo_home_tests}/home_fixture.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../../../tests/scripted_vpn_engine.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../../../tests/scripted_peer.cpp)
  velmo_qt_test(client_connect_button_style_test SOURCES ${velmo_home_tests}/connect_button_style_test.cpp)
  velmo_qt_test(client_home_cards_test SOURCES ${velmo_home_tests}/home_cards_test.cpp)
  velmo_qt_test(client_home_view_model_test SOURCES ${velmo_home_tests}/home_view_model_test.cpp
                ${velmo_home_fixture})
endif()
