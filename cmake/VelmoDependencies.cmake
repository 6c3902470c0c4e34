# The third-party libraries of the product, found once for every component (imported targets are global).
# Components link the targets named here and never look for a library themselves; Linux-only libraries
# are looked for only on Linux.

if(VELMO_COMPILE_ONLY)
  # A cross toolchain without a library sysroot (MinGW-w64 here): the sources are compiled against the
  # build machine's headers of the same library versions and nothing is linked. Only header-only or
  # platform-neutral headers are taken, each library from its own folder, never /usr/include as a whole.
  set(hosted ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${hosted}/common ${hosted}/arch)
  foreach(folder boost nlohmann openssl nghttp2 brotli)
    file(CREATE_LINK /usr/include/${folder} ${hosted}/common/${folder} SYMBOLIC)
  endforeach()
  # OpenSSL's configuration header sits in the multiarch folder.
  file(CREATE_LINK /usr/include/x86_64-linux-gnu/openssl ${hosted}/arch/openssl SYMBOLIC)
  foreach(name Boost::headers Boost::url OpenSSL::Crypto OpenSSL::SSL nlohmann_json::nlohmann_json
               PkgConfig::NGHTTP2 PkgConfig::BROTLIDEC Threads::Threads)
    add_library(${name} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${name} SYSTEM INTERFACE ${hosted}/common ${hosted}/arch)
  endforeach()
  return()
endif()

set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(OpenSSL 3.0 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET GLOBAL libnghttp2)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
if(NOT WIN32)
  pkg_check_modules(LIBMNL REQUIRED IMPORTED_TARGET GLOBAL libmnl)
  pkg_check_modules(LIBNFTABLES REQUIRED IMPORTED_TARGET GLOBAL libnftables)
  pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
endif()
if(VELMO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The lab's REALITY server compresses certificates as real sites do.
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
endif()
