# Installing and packaging, tried as a client would: the guide's read_member example built in
# the tree, then an install into a temporary prefix used through pkg-config and
# find_package(kvzip32), and the Debian package.
add_executable(read_member_example ${CMAKE_SOURCE_DIR}/docs/examples/read_member.c)
set_target_properties(read_member_example PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                      C_EXTENSIONS OFF)
target_compile_options(read_member_example PRIVATE -std=c99 -Wall -Wextra -Werror -pedantic)
target_link_libraries(read_member_example PRIVATE kvzip32 kvplatform)
add_test(NAME install.read_member_example
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/read_member_test.sh $<TARGET_FILE:read_member_example>)

set(kv_consumer_flags "")
if(KVZIP_SANITIZE)
  set(kv_consumer_flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()
add_test(NAME install.prefix_consumers
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
                 ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} "${kv_consumer_flags}")
add_test(NAME install.deb_package COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deb_test.sh ${CMAKE_BINARY_DIR}
         ${CMAKE_SOURCE_DIR} ${CMAKE_C_COMPILER} "${kv_consumer_flags}")
set_tests_properties(install.read_member_example install.prefix_consumers install.deb_package
                     PROPERTIES TIMEOUT 300)
add_test(NAME install.deps_for_packaging COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deps_test.sh ${CMAKE_SOURCE_DIR})
