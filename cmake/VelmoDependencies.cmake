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

# velmo_pkg_library(<NAME> <pkg-config module> <header> <library>): the imported target PkgConfig::<NAME>
# from pkg-config, or, where there is none (MSVC with vcpkg), from the header and the library by name.
function(velmo_pkg_library name module header library)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${name} IMPORTED_TARGET GLOBAL ${module})
  endif()
  if(NOT TARGET PkgConfig::${name})
    find_path(${name}_INCLUDE_DIR ${header} REQUIRED)
    find_library(${name}_LIBRARY NAMES ${library} REQUIRED)
    add_library(PkgConfig::${name} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(PkgConfig::${name} PROPERTIES
      IMPORTED_LOCATION ${${name}_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${${name}_INCLUDE_DIR})
  endif()
endfunction()
find_package(PkgConfig)
velmo_pkg_library(NGHTTP2 libnghttp2 nghttp2/nghttp2.h nghttp2)
velmo_pkg_library(BROTLIDEC libbrotlidec brotli/decode.h brotlidec)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBMNL REQUIRED IMPORTED_TARGET GLOBAL libmnl)
  pkg_check_modules(LIBNFTABLES REQUIRED IMPORTED_TARGET GLOBAL libnftables)
  pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
endif()
if(VELMO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The lab's REALITY server compresses certificates as real sites do.
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
endif()
