# The locations screen: automatic choice or one node, over the ConnectionController.

target_sources(app PRIVATE lib/features/locations/locations_view_model.cpp)

if(VELMO_BUILD_TESTS)
  velmo_qt_test(client_locations_view_model_test SOURCES tests/locations/locations_view_model_test.cpp
                tests/scripted_peer.cpp tests/scripted_backend_test.cpp)
endif()
