# Installing and packaging, tried as a client would: the guide's programs (docs/examples/)
# built in the tree, then an install into a temporary prefix used through pkg-config and
# find_package(kvzip32), and the Debian package.
set(kv_examples read_member list create)
foreach(example IN LISTS kv_examples)
  add_executable(${example}_example ${CMAKE_SOURCE_DIR}/docs/examples/${example}.c)
  set_target_properties(${example}_example PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                        C_EXTENSIONS OFF)
  target_compile_options(${example}_example PRIVATE -std=c99 -Wall -Wextra -Werror -pedantic)
  target_link_libraries(${example}_example PRIVATE kvzip32 kvplatform)
endforeach()
add_test(NAME install.examples
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/examples_test.sh $<TARGET_FILE:read_member_example>
                 $<TARGET_FILE:list_example> $<TARGET_FILE:create_example>)

set(kv_consumer_flags "")
if(KVZIP_SANITIZE)
  set(kv_consumer_flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()
add_test(NAME install.prefix_consumers
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
                 ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} "${kv_consumer_flags}")
add_test(NAME install.deb_package COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deb_test.sh ${CMAKE_BINARY_DIR}
         ${CMAKE_SOURCE_DIR} ${CMAKE_C_COMPILER} "${kv_consumer_flags}")
set_tests_properties(install.examples install.prefix_consumers install.deb_package
                     PROPERTIES TIMEOUT 300)
add_test(NAME install.deps_for_packaging COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deps_test.sh ${CMAKE_SOURCE_DIR})
