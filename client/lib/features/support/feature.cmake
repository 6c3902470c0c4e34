# The problem report: the user's message with the client's description and its newest log lines.

target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/report_model.cpp)

if(VELMO_BUILD_TESTS)
  velmo_lab_qt_test(client_report_model_e2e_test
                    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/report_model_e2e_test.cpp)
endif()
