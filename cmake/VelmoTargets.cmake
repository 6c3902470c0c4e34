# Project-wide compile settings and small helpers that every component uses.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(velmo_warnings INTERFACE)
target_compile_options(velmo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough
  $<$<BOOL:${VELMO_WERROR}>:-Werror>)
# GCC 12's flow analysis at -O2 and above reports bounds and overlap faults inside std::vector's growth
# that cannot happen (known false positives of that release); optimised builds keep them as warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(velmo_warnings INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=restrict>)
endif()
target_include_directories(velmo_warnings INTERFACE ${PROJECT_SOURCE_DIR})

if(VELMO_WINDOWS_CHECK)
  target_compile_definitions(velmo_warnings INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
endif()

# velmo_windows_check(<name> <sources>...): compile-only object library of Win32 sources.
function(velmo_windows_check name)
  add_library(${name} OBJECT ${ARGN})
  target_link_libraries(${name} PRIVATE velmo_warnings)
endfunction()

# velmo_add_pieces(): adds every folder beside the calling CMakeLists.txt that has a CMakeLists.txt of its
# own, so a new lab node, benchmark or integration suite joins the build by existing. The Windows check
# build skips them: they are Linux-only tools around the product.
function(velmo_add_pieces)
  if(NOT VELMO_WINDOWS_CHECK)
    file(GLOB pieces LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(piece IN LISTS pieces)
      if(EXISTS ${piece}/CMakeLists.txt)
        add_subdirectory(${piece})
      endif()
    endforeach()
  endif()
endfunction()

# velmo_registered_test(<name> <framework libraries> <environment> SOURCES ... [LIBS ...]
#                       [LABELS unit|netns|e2e|ui] [TIMEOUT s])
# A test executable on a test framework, registered with CTest under its labels (unit unless given) with
# the environment it needs; velmo_test and the client's velmo_qt_test are its two forms.
function(velmo_registered_test name framework environment)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE velmo_warnings ${framework} ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

# velmo_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s]): a GoogleTest executable.
function(velmo_test name)
  velmo_registered_test(${name} "GTest::gtest_main;GTest::gmock" "" ${ARGN})
endfunction()

# velmo_fuzzer(<name> SOURCES ... LIBS ... [CORPUS dir]): a libFuzzer-style harness (LLVMFuzzerTestOneInput).
# common/fuzz_driver.cpp feeds it files or standard input, so the same binary runs under afl-fuzz when it is
# built with AFL++'s compilers (VELMO_FUZZ), and replays its seed corpus as a unit test in every build.
function(velmo_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/common/fuzz_driver.cpp)
  target_link_libraries(${name} PRIVATE velmo_warnings ${F_LIBS})
  if(F_CORPUS)
    file(GLOB seeds ${F_CORPUS}/*)
    add_test(NAME ${name}_corpus COMMAND ${name} ${seeds})
    set_tests_properties(${name}_corpus PROPERTIES LABELS unit TIMEOUT 120)
  endif()
endfunction()
