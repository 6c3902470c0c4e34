# The devices screen: the account's devices, this computer first; rename and remove.

target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/devices_model.cpp)

if(VELMO_BUILD_TESTS)
  velmo_lab_qt_test(client_devices_model_e2e_test
                    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/devices/devices_model_e2e_test.cpp)
endif()
