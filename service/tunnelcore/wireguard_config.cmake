# velmo_wireguard_config: the WireGuard device's UAPI configuration text and the read-out of its "get"
# answer. Portable text work, so the Windows check compiles it too.
if(VELMO_WINDOWS_CHECK)
  velmo_windows_check(velmo_wireguard_config_windows ${CMAKE_CURRENT_LIST_DIR}/wireguard_config.cpp)
else()
  add_library(velmo_wireguard_config STATIC ${CMAKE_CURRENT_LIST_DIR}/wireguard_config.cpp)
  target_link_libraries(velmo_wireguard_config PUBLIC velmo_common velmo_warnings)

  velmo_test(wireguard_config_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/wireguard_config_test.cpp
    LIBS velmo_wireguard_config)
  velmo_fuzzer(wireguard_config_fuzzer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/wireguard_config_fuzzer.cpp
    LIBS velmo_wireguard_config
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/wireguard_config_corpus)
endif()
