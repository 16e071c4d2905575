# Installing, the CMake and pkg-config packages, and the Debian packages.
#
# libkvzip32.so.1 and libkvzip32.a, libkvplatform.so.1 beside them, the headers kvzip32.h,
# kvzip32_ext.h and kvplatform.h in one include folder, kvzip in bin/ (finding the libraries
# through a run path relative to itself), its manual page and bash completion, and docs/. The
# platform library stays a shared library of its own: a process must hold exactly one message
# pump hook and one kind of window, and the record programs load libkvzip32.so by name at run
# time beside a kvplatform that they link themselves; folding it into libkvzip32 would also
# add its names to the library's exports.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(kvzip32 PROPERTIES VERSION ${PROJECT_VERSION}
                      SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(kvplatform PROPERTIES VERSION ${PROJECT_VERSION}
                      SOVERSION ${PROJECT_VERSION_MAJOR})
# libkvzip32.so.1 finds libkvplatform.so.1 in its own folder: a program's run path reaches
# only the libraries the program itself needs, and a link with --as-needed drops
# libkvplatform from a program that calls none of its functions.
set_target_properties(kvzip32 PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(kvzip32_static PROPERTIES OUTPUT_NAME kvzip32 EXPORT_NAME kvzip32_static)
add_library(kvzip32::kvzip32 ALIAS kvzip32)
add_library(kvzip32::kvzip32_static ALIAS kvzip32_static)
add_library(kvzip32::kvplatform ALIAS kvplatform)

file(RELATIVE_PATH KV_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(kvzip PROPERTIES INSTALL_RPATH "$ORIGIN/${KV_BIN_TO_LIB}")

# Two components: runtime (the shared libraries, kvzip, its manual page and completion, docs/)
# and development (headers, the static library, the .so links, pkg-config and CMake files).
install(TARGETS kvzip32 kvzip32_static kvplatform EXPORT kvzip32Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/kvzip32.h include/kvzip32_ext.h platform/kvplatform.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS kvzip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES tools/kvzip/kvzip.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# pkg-config
file(RELATIVE_PATH KV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KV_PC_TO_PREFIX "${KV_PC_TO_PREFIX}")
# The static library of a build with ISA-L needs it as well.
set(KV_PC_ISAL "")
if(KVZIP_WITH_ISAL)
  set(KV_PC_ISAL "-lisal ")
endif()
# So do libcrypto (OpenSSL, for password-protected members) and the libraries of the methods
# it serves: liblzma and libzstd by their pkg-config files, libbz2 (which has none in
# Debian) by name.
set(KV_PC_REQUIRES "zlib, libcrypto")
set(KV_PC_BZIP2 "")
if(KVZIP_WITH_BZIP2)
  set(KV_PC_BZIP2 "-lbz2 ")
endif()
if(KVZIP_WITH_LZMA)
  string(APPEND KV_PC_REQUIRES ", liblzma")
endif()
if(KVZIP_WITH_ZSTD)
  string(APPEND KV_PC_REQUIRES ", libzstd")
endif()
configure_file(cmake/kvzip32.pc.in ${CMAKE_BINARY_DIR}/kvzip32.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kvzip32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# CMake package, in the install prefix and in the build tree (kvzip32_DIR=<build folder>).
set(KV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kvzip32)
# The package finds the libraries of the methods the build serves (zstd is named by path).
configure_file(cmake/kvzip32Config.cmake.in ${CMAKE_BINARY_DIR}/kvzip32Config.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kvzip32ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(EXPORT kvzip32Targets NAMESPACE kvzip32:: DESTINATION ${KV_CMAKE_DIR} COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/kvzip32Config.cmake ${CMAKE_BINARY_DIR}/kvzip32ConfigVersion.cmake
        DESTINATION ${KV_CMAKE_DIR} COMPONENT development)
export(EXPORT kvzip32Targets NAMESPACE kvzip32:: FILE ${CMAKE_BINARY_DIR}/kvzip32Targets.cmake)

# Debian packages: cpack -G DEB in the build folder makes two. kvzip32 holds what running
# needs and depends on the shared libraries it links (found by dpkg-shlibdeps: libc6,
# libstdc++6, zlib1g, libssl3 (libcrypto), libisal2 in a build with ISA-L, libbz2-1.0, liblzma5 and libzstd1 in
# one with their methods), so installing it brings no compiler;
# kvzip32-dev holds what building against the library needs and depends on kvzip32 of the
# same version and on the -dev packages that linking the static library needs.
set(CPACK_PACKAGE_NAME kvzip32)
set(CPACK_PACKAGE_VENDOR "kvzip32")
set(CPACK_PACKAGE_CONTACT "kvzip32 maintainers <kvzip32@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kvzip32)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "ZIP library with a plain C interface, and the kvzip tool\nkvzip32 creates, lists, tests, extracts and changes ZIP archives through a plain C\ninterface (libkvzip32.so.1, with libkvplatform.so.1). kvzip is its command-line tool.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# A shlibs file, and ldconfig run after install and removal.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME kvzip32-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "kvzip32 development files\nThe headers kvzip32.h, kvzip32_ext.h and kvplatform.h, the static library libkvzip32.a,\nthe pkg-config file kvzip32.pc and the CMake package (find_package(kvzip32)).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "kvzip32 (= ${PROJECT_VERSION}), zlib1g-dev, libssl-dev")
foreach(kv_dependency ISAL:libisal-dev BZIP2:libbz2-dev LZMA:liblzma-dev ZSTD:libzstd-dev)
  string(REPLACE ":" ";" kv_dependency ${kv_dependency})
  list(GET kv_dependency 0 kv_option)
  list(GET kv_dependency 1 kv_package)
  if(KVZIP_WITH_${kv_option})
    string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", ${kv_package}")
  endif()
endforeach()
include(CPack)
