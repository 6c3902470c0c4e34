# The home screen: its view models and cards, its QML, and the connect button of lib/ui.
target_sources(app PRIVATE
  lib/features/home/home_status.cpp lib/features/home/home_status.hpp
  lib/features/home/location_card.cpp lib/features/home/location_card.hpp
  lib/features/home/usage_card.cpp lib/features/home/usage_card.hpp lib/features/home/shown_bytes.hpp
  lib/features/home/home_view_model.cpp lib/features/home/home_view_model.hpp
  lib/features/home/connection_check_model.cpp lib/features/home/connection_check_model.hpp
  lib/ui/connect_button_stage.hpp
  lib/ui/connect_button_style.cpp lib/ui/connect_button_style.hpp)
# The module's registration code includes the view models' headers by file name.
target_include_directories(app PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../../ui)
qt_target_qml_sources(app QML_FILES
  lib/ui/ConnectButton.qml
  lib/ui/ConnectButtonIcon.qml
  lib/features/home/HomeScreen.qml
  lib/features/home/HomeIcon.qml
  lib/features/home/HomeBanner.qml
  lib/features/home/HomeLocationCard.qml
  lib/features/home/HomeStatsCard.qml
  lib/features/home/HomeUsageCard.qml
  lib/features/home/HomeCheckConnection.qml)

if(VELMO_BUILD_TESTS)
  # The home screen's objects over a scripted backend and engine, for every kind of home test.
  set(velmo_home_world tests/home/home_fixture.cpp tests/home/home_world.cpp tests/scripted_vpn_engine.cpp
      tests/scripted_peer.cpp)
  velmo_qt_test(client_connect_button_style_test SOURCES tests/home/connect_button_style_test.cpp)
  velmo_qt_test(client_home_cards_test SOURCES tests/home/home_cards_test.cpp)
  velmo_qt_test(client_home_view_model_test SOURCES tests/home/home_view_model_test.cpp
                tests/home/home_fixture.cpp tests/scripted_vpn_engine.cpp tests/scripted_peer.cpp)
  velmo_quick_test(client_home_ui_test DIR tests/home/qml SOURCES ${velmo_home_world})
  velmo_gallery_scenes(tests/gallery/home_scenes.cpp ${velmo_home_world})
endif()
