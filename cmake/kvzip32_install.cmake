# Installing, the CMake and pkg-config packages, and the Debian package.
#
# libkvzip32.so.1 and libkvzip32.a, libkvplatform.so.1 beside them, the headers kvzip32.h,
# kvzip32_ext.h and kvplatform.h in one include folder, kvzip in bin/ (finding the libraries
# through a run path relative to itself), its manual page, and docs/. The platform library
# stays a shared library of its own: a process must hold exactly one message pump hook and one
# kind of window, and the record programs load libkvzip32.so by name at run time beside a
# kvplatform that they link themselves; folding it into libkvzip32 would also add its names to
# the library's exports.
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

install(TARGETS kvzip32 kvzip32_static kvplatform EXPORT kvzip32Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/kvzip32.h include/kvzip32_ext.h platform/kvplatform.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kvzip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES tools/kvzip/kvzip.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})

# pkg-config
file(RELATIVE_PATH KV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KV_PC_TO_PREFIX "${KV_PC_TO_PREFIX}")
# The static library of a build with ISA-L needs it as well.
set(KV_PC_ISAL "")
if(KVZIP_WITH_ISAL)
  set(KV_PC_ISAL "-lisal ")
endif()
configure_file(cmake/kvzip32.pc.in ${CMAKE_BINARY_DIR}/kvzip32.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kvzip32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake package, in the install prefix and in the build tree (kvzip32_DIR=<build folder>).
set(KV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kvzip32)
configure_file(cmake/kvzip32Config.cmake.in ${CMAKE_BINARY_DIR}/kvzip32Config.cmake COPYONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kvzip32ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(EXPORT kvzip32Targets NAMESPACE kvzip32:: DESTINATION ${KV_CMAKE_DIR})
install(FILES ${CMAKE_BINARY_DIR}/kvzip32Config.cmake ${CMAKE_BINARY_DIR}/kvzip32ConfigVersion.cmake
        DESTINATION ${KV_CMAKE_DIR})
export(EXPORT kvzip32Targets NAMESPACE kvzip32:: FILE ${CMAKE_BINARY_DIR}/kvzip32Targets.cmake)

# Debian package: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME kvzip32)
set(CPACK_PACKAGE_VENDOR "kvzip32")
set(CPACK_PACKAGE_CONTACT "kvzip32 maintainers <kvzip32@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZIP library with a plain C interface, and the kvzip tool")
set(CPACK_PACKAGE_DESCRIPTION
    "kvzip32 creates, lists, tests, extracts and changes ZIP archives through a plain C\ninterface (libkvzip32.so.1, kvzip32.h, pkg-config and CMake packages).\nkvzip is its command-line tool.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file, and ldconfig run after install and removal.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The headers and the static library's pkg-config and CMake files need zlib's (and ISA-L's,
# in a build with it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zlib1g-dev")
if(KVZIP_WITH_ISAL)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "zlib1g-dev, libisal-dev")
endif()
include(CPack)
