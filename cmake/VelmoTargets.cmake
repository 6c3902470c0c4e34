# Project-wide compile settings and the small helpers every component declares its targets with.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(velmo_warnings INTERFACE)
if(MSVC)
  target_compile_options(velmo_warnings INTERFACE /W4 /permissive- $<$<BOOL:${VELMO_WERROR}>:/WX>)
else()
  target_compile_options(velmo_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough
    $<$<BOOL:${VELMO_WERROR}>:-Werror>)
endif()
# GCC 12's flow analysis at -O2 and above reports bounds, overlap and uninitialised-use faults inside
# std::vector's growth and std::optional's storage that cannot happen (known false positives of that
# release); optimised builds keep them as warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(velmo_warnings INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=restrict
                             -Wno-error=maybe-uninitialized>)
endif()
if(WIN32)
  target_compile_definitions(velmo_warnings INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
endif()

# Includes name a header by its path from the source root ("wg/device.hpp"). Every target gets that root
# for itself; which component's headers it may use is decided by what it links (scripts/check-includes).
function(velmo_source_root target scope)
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
endfunction()

# velmo_library(<name> STATIC|INTERFACE [sources...]): a component library. Its headers are part of its
# interface, so the source root and the warnings travel to whoever links it.
function(velmo_library name kind)
  add_library(${name} ${kind} ${ARGN})
  if(kind STREQUAL "INTERFACE")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  velmo_source_root(${name} ${scope})
  target_link_libraries(${name} ${scope} velmo_warnings)
endfunction()

# velmo_executable(<name> sources...): a program. A compile-only build (VELMO_COMPILE_ONLY) compiles its
# sources and links nothing, so it becomes an object library of the same name.
function(velmo_executable name)
  if(VELMO_COMPILE_ONLY)
    add_library(${name} OBJECT ${ARGN})
  else()
    add_executable(${name} ${ARGN})
  endif()
  velmo_source_root(${name} PRIVATE)
  target_link_libraries(${name} PRIVATE velmo_warnings)
endfunction()

# velmo_os_sources(<target> [LINUX sources...] [WINDOWS sources...] [LINUX_LIBS libs...]
#                  [WINDOWS_LIBS libs...]): the back end of the platform being built, chosen here once.
function(velmo_os_sources target)
  cmake_parse_arguments(S "" "" "LINUX;WINDOWS;LINUX_LIBS;WINDOWS_LIBS" ${ARGN})
  if(WIN32)
    set(sources ${S_WINDOWS})
    set(libs ${S_WINDOWS_LIBS})
  else()
    set(sources ${S_LINUX})
    set(libs ${S_LINUX_LIBS})
  endif()
  if(sources)
    target_sources(${target} PRIVATE ${sources})
  endif()
  if(libs)
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
      target_link_libraries(${target} INTERFACE ${libs})
    else()
      target_link_libraries(${target} PRIVATE ${libs})
    endif()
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
  velmo_source_root(${name} PRIVATE)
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

# Clang 16 supports everything libstdc++ 12's <expected> uses but still reports the C++20 concepts of an
# older draft, for which that header hides std::expected; the fuzz build (clang-16 on libstdc++) says so.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()

# The fuzz build (VELMO_FUZZ, preset linux-fuzz) links every harness with libFuzzer; `velmo_fuzzers` builds them
# all and <build>/fuzzers/<name> tells scripts/fuzz where each binary and its corpus are, and its options.
if(VELMO_FUZZ)
  add_custom_target(velmo_fuzzers)
endif()

# velmo_fuzzer(<name> SOURCES ... LIBS ... [CORPUS dir] [OPTIONS libFuzzer flags...]): a libFuzzer harness
# (LLVMFuzzerTestOneInput) whose seed corpus replays as a unit test in every build; outside the fuzz build
# common/fuzz_driver.cpp stands in for libFuzzer's main and runs each file named on the command line. OPTIONS are
# what scripts/fuzz passes to this harness.
function(velmo_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;OPTIONS" ${ARGN})
  if(VELMO_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(velmo_fuzzers ${name})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers/${name} CONTENT "$<TARGET_FILE:${name}>\n${F_CORPUS}\n${F_OPTIONS}\n")
  else()
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/common/fuzz_driver.cpp)
  endif()
  velmo_source_root(${name} PRIVATE)
  target_link_libraries(${name} PRIVATE velmo_warnings ${F_LIBS})
  if(F_CORPUS)
    file(GLOB seeds ${F_CORPUS}/*)
    add_test(NAME ${name}_corpus COMMAND ${name} ${seeds})
    set_tests_properties(${name}_corpus PROPERTIES LABELS unit TIMEOUT 120)
  endif()
endfunction()
